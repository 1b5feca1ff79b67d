#pragma once

#include "transfer/JobError.h"

#include <QObject>
#include <QString>

class AVCCTL;

// Runs one conversion so that no file is ever lost: the converter writes into
// "<name>.part.<ext>" beside the output, which takes the output's name only
// when the converter succeeded. The output is never the input. A failed or
// stopped conversion removes its .part and the empty file that reserved the
// output's name if it made that file itself; a file that was there before is
// never touched. Used by DownloadJob (after the download) and ConvertJob.
class ConversionStep : public QObject
{
    Q_OBJECT
public:
    ConversionStep(const QString& appFolder, QObject* parent = nullptr);

    // Converts input into outputFile; with no outputFile, a free name is
    // picked (and reserved) in outputFolder. Reports come later, never
    // from inside this call.
    void Start(const QString& format, const QString& input, const QString& outputFolder,
               const QString& outputFile);
    // The step after a download: an input that is already in the chosen
    // format (by its container and codecs) is not converted again; Unneeded
    // comes instead of Done and nothing is left behind.
    void setSkipWhenAlreadyInFormat(bool on);
    // Asks the converter to end (it closes its file; it is killed after 5 s)
    // and reports Released once it has ended and its .part is gone.
    void Stop();
    bool isRunning() const;
    bool started() const { return m_started; }

    QString OutputFile() const { return m_output; }
    QString WriteFile() const { return m_write; }
    AVCCTL* AVCCTL1;

    // Where the converter writes before the output takes its name.
    static QString PartFileOf(const QString& output);

Q_SIGNALS:
    void Progress(int percent);
    void Done();
    void Unneeded();
    void Failed(const JobError& error);
    void Released();

private:
    void onStatus(const QString& text);
    void cleanUp();
    void failLater(const JobError& error);

    QString m_appFolder;
    QString m_output;
    QString m_write;
    bool m_ownsOutput = false;
    bool m_started = false;
    bool m_stopped = false;
    bool m_released = false;
};
