#include "Network.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

Network::Network(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setProxy(QNetworkProxy::NoProxy);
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
