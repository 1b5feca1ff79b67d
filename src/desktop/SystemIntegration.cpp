/*
 * Manages the XDG autostart entry that starts the program with the session. It builds the entry's
 * path, writes a minimal desktop entry whose Exec key quotes the executable path, or removes the
 * entry. The two elevation queries return fixed answers.
 */
#include "SystemIntegration.h"

#include "settings/Common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

// GenericConfigLocation resolves to $XDG_CONFIG_HOME, or ~/.config when it is unset.
QString AutostartEntryPath(const QString& exeName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/autostart/"_s + exeName + u".desktop"_s;
}

QString DesktopExecQuote(const QString& path)
{
    // Inside double quotes the Exec key needs ", `, $ and \ escaped by a
    // backslash; the desktop-entry string syntax then doubles every
    // backslash once more. "%" must be written "%%" as it starts field codes.
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted.replace(u"\\"_s, u"\\\\"_s);
    return u'"' + quoted + u'"';
}

bool SetRunAtStartup(bool on, const QString& exePath, QString* error)
{
    const QString entry = AutostartEntryPath(QFileInfo(exePath).fileName());
    // Turning off succeeds when the entry is absent or was removed; it fails only when an existing
    // entry stays.
    if (!on) {
        if (!QFileInfo::exists(entry) || QFile::remove(entry))
            return true;
        if (error)
            *error = u"cannot remove %1"_s.arg(entry);
        return false;
    }

    // The result of mkpath is not checked; a failure shows up as an open error below.
    QDir().mkpath(QFileInfo(entry).absolutePath());
    QString exec = exePath;
    // Line breaks are stripped so the path cannot end the Exec line and start another key.
    exec.remove(u'\n').remove(u'\r');
    const QString text = u"[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Tarvolo\n"
                         "Comment=Finds videos and music in your browser and downloads them\n"
                         "Exec=%1\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n"_s.arg(DesktopExecQuote(exec));
    // An existing entry is replaced only when commit succeeds; otherwise the old one stays and
    // *error gets the reason.
    QSaveFile file(entry);
    if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit())
        return true;
    if (error)
        *error = u"cannot write %1: %2"_s.arg(entry, file.errorString());
    return false;
}

bool SetRunAtStartup(bool on, QString* error)
{
    // AppFolder() and the executable name are joined with no separator added.
    return SetRunAtStartup(on, AppFolder() + AppExeName(), error);
}

// Fixed answer for this platform.
bool IsUACEnabled()
{
    return false;
}

bool IsVistaOrLater()
{
    return true;
}
