/*
 * Publishes the running-job count and overall progress as Unity LauncherEntry Update signals. A
 * single-shot 250 ms timer gathers changes, so at most one signal goes out per interval, while a
 * drop to zero running jobs is sent at once. m_sentRunning and m_sentProgress hold what the last
 * successful send carried and let Show skip changes of less than half a percent.
 */
#include "LauncherEntry.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <cmath>

namespace {

constexpr int kMostEveryMs = 250;

} // namespace

LauncherEntry::LauncherEntry(QObject* parent) : LauncherEntry(QDBusConnection::sessionBus(), parent) {}

LauncherEntry::LauncherEntry(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(kMostEveryMs);
    connect(&m_coalesce, &QTimer::timeout, this, &LauncherEntry::send);
}

void LauncherEntry::Show(int running, double progress)
{
    // Negative counts become 0; NaN or infinite progress becomes 0, and anything else is clamped
    // to 0..1.
    m_running = qMax(0, running);
    m_progress = std::isfinite(progress) ? qBound(0.0, progress, 1.0) : 0.0;
    // A change the bar would not show waits for the next that does.
    if (m_running == m_sentRunning && std::abs(m_progress - m_sentProgress) < 0.005)
        return;
    // Clearing bypasses the timer so the entry goes at once; stopping a pending timer keeps its
    // timeout from sending again.
    if (m_running == 0) {
        m_coalesce.stop();
        send();
        return;
    }
    // An active timer is not restarted, so a steady stream of changes still goes out every 250 ms.
    // Each send carries the latest values, not those of the call that started the timer.
    if (!m_coalesce.isActive())
        m_coalesce.start();
}

void LauncherEntry::send()
{
    if (!m_bus.isConnected())
        return;
    const bool visible = m_running > 0;
    QVariantMap properties{
        {QStringLiteral("progress"), m_progress},
        {QStringLiteral("progress-visible"), visible},
        {QStringLiteral("count"), qint64(m_running)},
        {QStringLiteral("count-visible"), visible},
    };
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("Update"));
    signal << AppUri << properties;
    // Only a send the bus accepted updates the sent values, so after a failure the next Show still
    // sees a difference and sends again.
    if (m_bus.send(signal)) {
        m_sentRunning = m_running;
        m_sentProgress = m_progress;
    }
}
