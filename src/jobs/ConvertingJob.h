#pragma once

#include "Job.h"

#include <QTimer>

#include <functional>

class ConversionStep;

// A job whose result may be converted once it is there (a download, a
// stream), or a conversion of a local file, which is converted at once: it
// reports the conversion as the row's progress, names the row
// after the converted file, and deletes the original afterwards when the
// settings say so. A failed conversion keeps the original, and the row
// names it again.
class ConvertingJob : public Job
{
    Q_OBJECT
public:
    // Waits between the fetched file and its conversion, so that the row
    // shows the fetch ended first; a stop stops it.
    QTimer tmrConvert;

protected:
    ConvertingJob(const QString& appFolder, std::function<bool()> deleteOriginal, QObject* parent = nullptr);

    // The file that was fetched, and the row's name for it.
    virtual QString originalFile() const = 0;
    virtual QString originalName() const = 0;
    // Told when a conversion starts reporting and when it has ended.
    virtual void converting(bool on) { Q_UNUSED(on); }
    // Ends the job as failed, once: the kind lets its work go first
    // (abandon, which may also mend the last report), and the row keeps
    // what was done, with no speed.
    void failWith(const JobError& error);
    virtual void abandon(Progress& last) { Q_UNUSED(last); }
    bool failed() const { return m_failed; }

    // Whether the fetched file still needs the chosen format: not without a
    // format or with "Original Format", not when a format of old names the
    // file's own extension. Today's formats are judged by the file's codecs
    // once the conversion starts: one already in the format is left as it is.
    static bool NeedsConversion(const QString& format, const QString& file);
    // Starts the conversion of the fetched file into the chosen format.
    void startConversion(const QString& format, const QString& file, const QString& folder,
                         const QString& outputFile);
    // The wait of tmrConvert: the job's own (>= 0) when it has one, else its kind's.
    void setConversionDelay(int ownMs, int kindMs);
    // The fetched file is there: reported Finished, and the job's end, when
    // it needs no conversion; else reported as p is, and converted into
    // folder once tmrConvert has waited.
    void fetched(Progress p, const QString& format, const QString& file, const QString& folder,
                 const QString& outputFile);
    // Runs start once tmrConvert has waited.
    void convertAfterDelay(std::function<void()> start);
    // The row's Completed cell follows the output while it grows (a
    // conversion of its own; a download's row keeps what was fetched).
    bool m_showOutputSize = false;

    ConversionStep* m_conversion;

private:
    bool m_failed = false;
    std::function<bool()> m_deleteOriginal;
    std::function<void()> m_convert; // what tmrConvert starts
};
