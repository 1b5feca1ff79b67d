#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// This user's copies of yt-dlp and the newest of them. Debian's package is
// months behind the sites it reads, and users update yt-dlp with pip or
// pipx in their home folder: the copy that reads today's sites is often not
// the first on PATH. Each copy is asked its version (--version, never
// through a shell, each with a time limit); Found comes once all answered.
class YtdlpFinder : public QObject
{
    Q_OBJECT
public:
    static constexpr int VersionTimeoutMs = 15'000;
    // A yt-dlp older than this is likely not to read today's sites.
    static constexpr int StaleDays = 90;

    struct Copy
    {
        enum class Kind { Given, Pipx, Pip, System };
        QString program;
        Kind kind = Kind::System;
        QString version; // "2025.01.15", as --version says it
    };

    explicit YtdlpFinder(QObject* parent = nullptr);
    ~YtdlpFinder() override;

    // The copies to ask: TARVOLO_YTDLP alone when it is set; else pipx's,
    // the one in ~/.local/bin, and each on the given PATH, each once.
    static QList<Copy> Candidates(const QString& home, const QString& path, const QString& given);
    // Asks the candidates of this user (the environment's PATH and TARVOLO_YTDLP).
    void Look(const QString& home);
    // The newest copy that answered; none before Found or when none did.
    const std::optional<Copy>& best() const { return m_best; }

    // The release date a version names ("2025.01.15", a nightly's
    // "2025.01.15.232823"); invalid when it names none.
    static QDate VersionDate(const QString& version);
    // The one command that brings this copy up to date for this user.
    static QString UpdateCommand(const Copy& copy);
    // What a failed page's row adds when its yt-dlp is old; empty when it is not.
    static QString StaleText(const Copy& copy, const QDate& today);

Q_SIGNALS:
    void Found();

private:
    void answered();

    QList<Copy> m_copies;
    int m_waiting = 0;
    std::optional<Copy> m_best;
};
