#include "Network.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

Network::Network(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

Network::~Network() = default;
