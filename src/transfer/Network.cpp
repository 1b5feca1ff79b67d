#include "Network.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

#include <malloc.h>

Network::Network(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setProxy(QNetworkProxy::NoProxy);
    // The buffers of transfers and of the pipes to ffmpeg come and go by the
    // hundred kilobytes. Blocks that large go back to the system when freed,
    // instead of the allocator raising its threshold and keeping them in a
    // heap they would leave fragmented: the peak memory stays near the use.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

Network::~Network() = default;

QNetworkAccessManager* Network::takeLane()
{
    if (!m_freeLanes.isEmpty())
        return m_freeLanes.takeLast(); // the one last used: its connection may still be open
    auto* lane = new QNetworkAccessManager(this);
    lane->setProxy(QNetworkProxy::NoProxy);
    return lane;
}

void Network::giveBack(QNetworkAccessManager* lane)
{
    if (lane && lane->parent() == this && !m_freeLanes.contains(lane))
        m_freeLanes.append(lane);
}
