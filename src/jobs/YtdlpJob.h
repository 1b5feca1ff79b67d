#pragma once

#include "ConvertingJob.h"

#include <QByteArray>
#include <QProcess>
#include <QTimer>

#include <functional>
#include <memory>

class QTemporaryFile;

// A page downloaded by yt-dlp: one format of it into the job's file, with
// the progress yt-dlp reports, then the conversion step as for any
// download. Stop ends the tool and keeps its parts; Start runs it again,
// and it goes on from them. The page's cookies reach yt-dlp through a
// cookies file only the user may read, removed when the run ends or is
// stopped. The tool gets an argument vector, never a shell.
class YtdlpJob : public ConvertingJob
{
    Q_OBJECT
public:
    struct Spec
    {
        QString key;
        QString url;       // the page
        QString formatId;  // what yt-dlp's -f takes
        QString folder;    // ends with "/"
        QString name;      // file name with extension
        QString format;    // the ConvertType cell
        QString outputFile;
        QString appFolder;
        QString program;   // yt-dlp; empty: Ytdlp::Program()
        QString version;   // the program's, shown on the row, when known
        QString staleText; // added to a failure when the program is old
        JobSettings settings;
        bool isResume = false;
        std::function<bool()> deleteOriginal;
    };
    // yt-dlp's errors kept for the row: its last words are what count.
    static constexpr int MostErrorBytes = 64 * 1024;
    // After Stop, the tool has this long to leave before it is killed.
    static constexpr int LeaveMs = 3000;

    explicit YtdlpJob(const Spec& spec, QObject* parent = nullptr);
    ~YtdlpJob() override;

    void start() override;
    void stop() override;

    // The cookies file while a run has one (tests look that it is gone).
    QString cookiesFile() const;

protected:
    QString originalFile() const override { return m_spec.folder + m_spec.name; }
    QString originalName() const override { return m_spec.name; }

private:
    void onOutput();
    void onFinished(int code, QProcess::ExitStatus status);
    void abandon(Progress& last) override;
    void dropCookies();

    Spec m_spec;
    QProcess* m_tool = nullptr;
    std::unique_ptr<QTemporaryFile> m_cookies;
    QByteArray m_pending; // a line not yet complete
    QByteArray m_errors;
    QTimer m_kill;
};
