#include "NativeHostWatch.h"

#include <QDir>
#include <QFileInfo>

NativeHostWatch::NativeHostWatch(const QString& home, const QString& hostPath, QObject* parent)
    : QObject(parent), m_home(QDir::cleanPath(home)), m_hostPath(hostPath)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &NativeHostWatch::refresh);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
}

void NativeHostWatch::Start()
{
    refresh();
}

void NativeHostWatch::refresh()
{
    m_results = NativeHostSetup::Install(m_home, m_hostPath);
    rewatch();
    Q_EMIT Updated(m_results);
}

void NativeHostWatch::rewatch()
{
    // For each browser not yet there, the nearest folder that exists on the
    // way to its configuration folder; for each one there, its own folder
    // (a manifest folder deleted by the user comes back).
    QStringList wanted;
    for (const NativeHostSetup::Browser& browser : NativeHostSetup::KnownBrowsers(m_home)) {
        QString folder = QDir::cleanPath(browser.configFolder);
        while (!QFileInfo(folder).isDir() && folder.size() > m_home.size() && folder.startsWith(m_home))
            folder = QFileInfo(folder).path();
        if (QFileInfo(folder).isDir() && !wanted.contains(folder))
            wanted << folder;
        if (QFileInfo(browser.manifestFolder).isDir() && !wanted.contains(browser.manifestFolder))
            wanted << browser.manifestFolder;
    }
    const QStringList watched = m_watcher.directories();
    for (const QString& folder : watched) {
        if (!wanted.contains(folder))
            m_watcher.removePath(folder);
    }
    for (const QString& folder : std::as_const(wanted)) {
        if (!watched.contains(folder))
            m_watcher.addPath(folder);
    }
}
