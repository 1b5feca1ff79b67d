#pragma once

#include "ConvertingJob.h"
#include "transfer/Network.h"
#include "transfer/Retrier.h"

#include <QTimer>

#include <functional>

class AVCCTL;
class ConversionStep;
class DownloaderIII;

// A download job: fetches the URL into its folder under its name with its
// own DownloaderIII, then, when a format other than the file's own was
// chosen, converts it beside the download after a short delay and deletes
// the download when the settings say so.
//
// A transfer continues what an earlier one left in the .part while the
// server's validator holds. A failure that trying again may help is retried
// (each attempt continuing), after waits that double from retryBaseMs, or
// as long as the server's Retry-After says.
class DownloadJob : public ConvertingJob
{
    Q_OBJECT
public:
    struct Spec
    {
        QString key;
        QString url;
        QString folder;     // ends with "/"
        QString name;       // file name with extension
        QString format;     // the ConvertType cell
        QString outputFile; // a conversion's output from an earlier run, if any
        QString appFolder;  // where the converter lives
        JobSettings settings;
        QByteArray validator; // of an earlier transfer of this job
        qint64 total = 0;     // the whole file, as an earlier transfer learned
        bool hadContext = false; // the first start had the browser's fields (none after a restart)
        QList<QPair<qint64, qint64>> doneRanges; // of an earlier transfer in parts
        bool isResume = false;
        std::function<bool()> deleteOriginal; // read when a conversion has succeeded
        Network* network = nullptr; // the program's; null: one of the transfer's own
    };
    static constexpr int DefaultConversionDelayMs = 600;

    explicit DownloadJob(const Spec& spec, QObject* parent = nullptr);
    ~DownloadJob() override;

    void start() override;
    void stop() override;

    QString FileKey;
    bool IsResume = false;
    bool IsDownloading = false;
    bool IsConvertting = false;
    QString strTargetFolder;
    QString strTargetName;
    QString strTargetFile;
    int nLastPercent = 0;
    DownloaderIII* Downloader2 = nullptr;
    AVCCTL* AVCCTL1() const;

protected:
    QString originalFile() const override { return strTargetFile; }
    QString originalName() const override { return strTargetName; }
    void converting(bool on) override;

private:
    void onProgress(qint64 bytes);
    void onComplete();
    void onError();
    void begin();
    Progress withRanges(Progress p) const;

    Spec m_spec;
    Retrier m_retries;
    QString m_note;        // why the last attempt failed
    int m_retried = 0;     // tries again in this run
    QString m_restartNote; // why a continued transfer started over
};
