#pragma once

#include "Ytdlp.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QProcess>

#include <memory>

class QTemporaryFile;

// Asks yt-dlp what a page holds ("yt-dlp -J"), without waiting: Found with
// its formats, or Failed with a sentence. The page's cookies go through a
// file only the user may read, gone when the answer is in.
class YtdlpProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int TimeoutMs = 90'000;
    using Fields = QList<QPair<QByteArray, QByteArray>>;

    explicit YtdlpProbe(QObject* parent = nullptr);
    ~YtdlpProbe() override;

    void Probe(const QString& url, const Fields& fields);
    // The yt-dlp to run; empty: Ytdlp::Program().
    void setProgram(const QString& program) { m_program = program; }
    bool isRunning() const { return m_tool != nullptr; }

Q_SIGNALS:
    void Found(const QString& url, const Ytdlp::Info& info);
    void Failed(const QString& url, const QString& why);

private:
    void finish(int code, QProcess::ExitStatus status);
    void fail(const QString& why);
    void drop();

    QString m_url;
    QString m_program;
    QPointer<QProcess> m_tool;
    std::unique_ptr<QTemporaryFile> m_cookies;
    QByteArray m_out;
    QByteArray m_err;
};
