/*
 * Answers questions about the running program and the file system: where the executable lives,
 * which numbered file name is still free, how much space a volume has left, and short names cut
 * from paths and URLs. The executable's path is read through the /proc/self/exe link, so AppFolder
 * and AppExeName depend on a /proc file system. Both GetFreeFileName forms share one loop, and the
 * short form counts a path as taken only when a file exists there. No function keeps state between
 * calls.
 */
#include "Common.h"

#include <QDir>
#include <QFileInfo>

#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

namespace {

QString executablePath()
{
    // canonicalFilePath follows the link to the real executable and gives an empty text when it
    // cannot be resolved.
    return QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
}

} // namespace

QString AppFolder()
{
    QString folder = QFileInfo(executablePath()).absolutePath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString AppExeName()
{
    return QFileInfo(executablePath()).fileName();
}

QString GetFileNameOfPath(const QString& path)
{
    // lastIndexOf gives -1 when there is no "/", so mid(0) returns the whole text; "v/clip.mp4"
    // gives "clip.mp4".
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString GetFreeFileName(QString folder, const QString& name, QString extension,
                        bool withExtension)
{
    return GetFreeFileName(std::move(folder), name, std::move(extension), withExtension,
                           [](const QString& path) { return QFileInfo::exists(path); });
}

QString GetFreeFileName(QString folder, const QString& name, QString extension, bool withExtension,
                        const std::function<bool(const QString& path)>& taken)
{
    // A NUL character cannot pass into an operating-system path, so such a folder is refused like
    // an empty one.
    if (folder.isEmpty() || folder.contains(QChar(0)))
        return {};
    if (!folder.endsWith(u'/'))
        folder += u'/';
    if (!extension.startsWith(u'.'))
        extension.prepend(u'.');
    // A file that exists under every number cannot happen in practice; the
    // bound only guards against a file system that answers "exists" to all.
    for (int n = 1; n < 1'000'000; ++n) {
        // Numbering starts at 1 even when the plain name is free: name "clip" with extension "mp4"
        // first tries "<folder>/clip(1).mp4", then clip(2), and so on.
        const QString candidate = name + u'(' + QString::number(n) + u')';
        if (!taken(folder + candidate + extension))
            return withExtension ? candidate + extension : candidate;
    }
    return {};
}

QString GetSiteName(const QString& url)
{
    const qsizetype start = url.indexOf(u"//"_s);
    if (start < 0)
        return {};
    const qsizetype end = url.indexOf(u'/', start + 2);
    if (end < 0)
        return {};
    const QString host = url.mid(start + 2, end - start - 2);
    const qsizetype last = host.lastIndexOf(u'.');
    if (last <= 0)
        return {};
    const qsizetype before = host.lastIndexOf(u'.', last - 1);
    if (before < 0)
        return {};
    return host.mid(before + 1, last - before - 1);
}

double GetDiskFreeGB(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return 0;
    QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Walks up to the nearest existing ancestor, so a folder still to be created is measured on
    // its parent's volume; at the root the parent equals itself and the loop gives up.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            return 0;
        info = QFileInfo(parent);
    }
    struct statvfs st {};
    if (statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return 0;
    // f_bavail counts blocks free to unprivileged users and f_frsize is the block size, so their
    // product is bytes.
    return double(st.f_bavail) * double(st.f_frsize) / (1024.0 * 1024.0 * 1024.0);
}
