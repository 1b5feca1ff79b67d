#pragma once

#include "Job.h"

#include <QTimer>

#include <functional>

class AVCCTL;
class ConversionStep;
class DownloaderIII;

// A download job: fetches the URL into its folder under its name with its
// own DownloaderIII, then, when a format other than the file's own was
// chosen, converts it beside the download after a short delay and deletes
// the download when the settings say so.
class DownloadJob : public Job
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
        int inactivityMs = 0;
        int conversionDelayMs = -1;
        bool isResume = false;
        std::function<bool()> deleteOriginal; // read when a conversion has succeeded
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
    QTimer tmrConvert;
    AVCCTL* AVCCTL1() const;

private:
    void onProgress(qint64 bytes);
    void onComplete();
    void onError();
    void startConversion();
    bool needsNoConversion() const;

    Spec m_spec;
    ConversionStep* m_conversion = nullptr;
};
