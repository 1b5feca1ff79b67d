/*
 * Text helpers that clean names taken from URLs or titles and cut file names at dots. Both
 * cleaning functions share one replacement loop that turns each character of a fixed set into "_",
 * and differ only in whether ":" and "/" survive. None keeps state.
 */
#include "StringOperation.h"

#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Characters replaced by the cleaning functions, in the order they are applied.
constexpr std::array<char16_t, 8> kUnsafeNameChars = {u'\uFF1A', u':', u'/', u'*',
                                                      u'?',      u'<', u'>', u'|'};

// The full-width colon U+FF1A is replaced as well; with keepSeparators ":" and "/" stay, so a
// folder path keeps its structure.
QString replaceAll(QString text, bool keepSeparators)
{
    for (char16_t c : kUnsafeNameChars) {
        if (keepSeparators && (c == u':' || c == u'/'))
            continue;
        text.replace(QChar(c), u'_');
    }
    return text;
}

} // namespace

QString CleanFileName(QString text)
{
    return replaceAll(std::move(text), false);
}

QString CleanFolderPath(QString path)
{
    path = replaceAll(std::move(path), true);
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

QString GetURLFileName(const QString& url)
{
    const QString name = CleanFileName(url.mid(url.lastIndexOf(u'/') + 1));
    const QString lower = url.toLower();
    static const QStringList endings = {u".flv"_s, u".f4v"_s, u"iflv"_s, u".mp4"_s,  u".mp3"_s,
                                        u".wmv"_s, u".wma"_s, u".avi"_s, u".rm"_s, u".rmvb"_s};
    for (const QString& ending : endings) {
        if (lower.endsWith(ending))
            return name;
    }
    return {};
}

QString GetFileExt(const QString& text)
{
    // "Clip.MP4" gives "mp4" and "a.tar.gz" gives "gz", as only the last dot counts.
    return text.mid(text.lastIndexOf(u'.') + 1).toLower();
}

QString GetNameBeforeDot(const QString& text)
{
    // Here the first dot counts: "a.tar.gz" gives "a".
    const qsizetype dot = text.indexOf(u'.');
    return dot < 0 ? QString() : text.left(dot);
}

QString ExcludeBackSlash(const QString& path)
{
    return path.endsWith(u'/') ? path.chopped(1) : path;
}

QString MegabytesText(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + u"MB"_s;
}
