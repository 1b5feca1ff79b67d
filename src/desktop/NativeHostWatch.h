#pragma once

#include "NativeHostSetup.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

// Keeps the browsers' host manifests true while the program runs: the
// manifests are written at once, and again whenever a folder on the way to
// a known browser's configuration changes, so that a browser installed or
// first started later finds the host within a moment.
class NativeHostWatch : public QObject
{
    Q_OBJECT
public:
    // A change is acted on after this quiet time (a new profile arrives as
    // a burst of files).
    static constexpr int SettleMs = 300;

    NativeHostWatch(const QString& home, const QString& hostPath, QObject* parent = nullptr);

    // Writes the manifests now and watches for more browsers.
    void Start();
    const QList<NativeHostSetup::Result>& Results() const { return m_results; }
    QStringList WatchedFolders() const { return m_watcher.directories(); }

Q_SIGNALS:
    void Updated(const QList<NativeHostSetup::Result>& results);

private:
    void refresh();
    void rewatch();

    QString m_home;
    QString m_hostPath;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QList<NativeHostSetup::Result> m_results;
};
