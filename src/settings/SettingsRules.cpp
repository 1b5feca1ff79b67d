/*
 * Applies the settings file's names and value rules with no widget involved: where setting.ini
 * lives, how path macros expand and collapse, and how stored text becomes flags, numbers, times
 * and day sets. Each Parse function takes raw text from the file and returns its fallback for
 * anything missing, malformed or out of range, so callers only get values inside the allowed
 * ranges. CountRunDay reads and writes the file through cInifile and keeps the RunDay and RunDays
 * keys in step.
 */
#include "SettingsRules.h"

#include "cInifile.h"
#include "ipc/SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <limits>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace SettingsRules {

QString SettingsFilePath(const QString& appFolder)
{
    const QString beside = appFolder + FileName;
    const QString chosen =
        QFile::decodeName(tarvolo::ipc::SettingsPathFor(QFile::encodeName(appFolder).toStdString()).c_str());
    // When the chosen path lies in the same folder as the file beside the application, that file
    // is used directly.
    if (QFileInfo(chosen).absolutePath() == QFileInfo(beside).absolutePath())
        return beside;

    // The user's own copy, made once from the shipped one.
    const QString configDir = QFileInfo(chosen).absolutePath();
    const QString own = chosen;
    // The copy is made only when the user's file is missing and a shipped one exists, so an edited
    // copy is never overwritten; it is then made readable and writable by its owner only.
    if (!QFileInfo::exists(own) && QFileInfo::exists(beside)) {
        QDir().mkpath(configDir);
        QFile::copy(beside, own);
        QFile(own).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    return own;
}

QString ExpandPathMacros(QString text, const QString& appFolder, const QString& homeFolder)
{
    QString home = homeFolder;
    if (!home.endsWith(u'/'))
        home += u'/';
    // Each macro includes its "/", so the home folder gets one appended: "<HomeDrive>/Downloads/"
    // with home "/home/u" becomes "/home/u/Downloads/". Matching ignores case, so "<APP>/" expands
    // too.
    text.replace(AppMacro, appFolder, Qt::CaseInsensitive);
    text.replace(HomeMacro, home, Qt::CaseInsensitive);
    return text;
}

QString CollapseAppFolder(QString text, const QString& appFolder)
{
    // An empty search text would match between every pair of characters, so an empty application
    // folder is skipped.
    if (!appFolder.isEmpty())
        text.replace(appFolder, AppMacro);
    return text;
}

double LeadingNumber(const QString& text)
{
    qsizetype i = 0;
    // Trace: "  12.5s" skips two blanks, reads "12.5" and returns 12.5; "abc" returns 0. Only
    // ASCII digits count, since isDigit also accepts digits of other scripts.
    while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    const qsizetype digitsStart = i;
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128)
        ++i;
    if (i < text.size() && text.at(i) == u'.') {
        ++i;
        while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128)
            ++i;
    }
    // No digits at all, or a lone "." as in "-.x", means the text starts with no number.
    if (i == digitsStart || (i == digitsStart + 1 && text.at(digitsStart) == u'.'))
        return 0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0;
}

bool SecondsAcceptable(const QString& text)
{
    const double seconds = LeadingNumber(text);
    return seconds >= 1 && seconds <= 60;
}

bool ParseFlag(const QString& stored, bool fallback)
{
    bool ok = false;
    // " 1 " is trimmed and gives true; "2" is a number but not a flag, so the fallback wins.
    const int value = stored.trimmed().toInt(&ok);
    if (!ok || (value != 0 && value != 1))
        return fallback;
    return value == 1;
}

int ParseInt(const QString& stored, int low, int high, int fallback)
{
    bool ok = false;
    const int value = stored.trimmed().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

QTime ParseTime(const QString& stored, const QString& fallback)
{
    // "HH:mm" needs two-digit hours: "02:00" is valid, "2:00" is not.
    const QTime time = QTime::fromString(stored.trimmed(), u"HH:mm"_s);
    return time.isValid() ? time : QTime::fromString(fallback, u"HH:mm"_s);
}

int ParseDays(const QString& stored, const QString& fallback)
{
    int days = 0;
    // Trace: "135" sets bits 0, 2 and 4, giving 0x15 (Monday, Wednesday, Friday). Any other
    // character, such as "8" or a space inside, drops the whole text for the fallback; an empty
    // text gives 0, no days.
    for (const QChar c : stored.trimmed()) {
        const int day = c.digitValue();
        if (day < 1 || day > 7)
            return ParseDays(fallback, DefaultStartDays);
        days |= 1 << (day - 1);
    }
    return days;
}

QString DaysText(int days)
{
    QString text;
    // The reverse of ParseDays: 0x15 gives "135".
    for (int day = 1; day <= 7; ++day)
        if (days & (1 << (day - 1)))
            text += QString::number(day);
    return text;
}

QString RunDayText(const QDate& day)
{
    return day.toString(u"MM-dd-yyyy"_s);
}

int CountRunDay(cInifile& ini, const QDate& today, QString* runDay)
{
    const QString todayText = RunDayText(today);
    const QString stored = ini.read(General, KeyRunDay);
    int days = 0;
    // First start ever: today is stored with a count of 1.
    if (stored.isEmpty()) {
        ini.write(General, KeyRunDay, todayText);
        days = 1;
        ini.write(General, KeyRunDays, u"1"_s);
    } else {
        // A count that is missing, not a number or negative counts as 0, and
        // a count of 0 always counts today.
        days = ParseInt(ini.read(General, KeyRunDays), 0, std::numeric_limits<int>::max() - 1, 0);
        // The count grows once per distinct date: a second start on the same day changes nothing,
        // while any other stored date, earlier or later, adds one.
        if (days == 0 || stored != todayText) {
            ini.write(General, KeyRunDay, todayText);
            ++days;
            ini.write(General, KeyRunDays, QString::number(days));
        }
    }
    if (runDay)
        *runDay = todayText;
    return days;
}

QString TypesLine(const QString& text)
{
    return text.simplified().remove(u' ');
}

} // namespace SettingsRules
