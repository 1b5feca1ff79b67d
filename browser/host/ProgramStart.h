#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ctime>

// The browser starts Tarvolo: when the extension reports a media-like
// request while no Tarvolo runs, the host starts the program minimised to
// the tray; the messages it holds meanwhile reach it once its capture is on.
// A start is never repeated within a minute (whether it failed or not), and
// never made while a Tarvolo answers, even when several browsers' hosts see
// media at once.
namespace ProgramStart {

// What the user's settings say of starting: [General] "Start when the
// browser finds media" and [Monitor] "Monitor file types".
struct Rule
{
    bool enabled = true;
    QStringList fileTypes;
};
// The rule from the settings of the program in appFolder (the user's file,
// else the shipped one beside the program).
Rule ReadRule(const QString& appFolder);
Rule RuleFromIni(const std::string& text);

// True for an extension message about media: a request or redirect whose
// URL holds a monitored file type or names a playlist, a stream answer, or
// an answer whose Content-Type is audio or video.
bool MediaLike(const QByteArray& json, const QStringList& fileTypes);

enum class Outcome { Started, Running, TooSoon, Failed };
// Starts program with --minimized unless a Tarvolo answers on its instance
// socket or a start was made in the last minute. folder is the private
// runtime folder where the lock, the time of the last start and the started
// program's output live.
Outcome StartOnce(const QString& program, const std::string& folder, QString* why = nullptr,
                  std::time_t now = std::time(nullptr));

inline constexpr int kRetrySeconds = 60;

} // namespace ProgramStart
