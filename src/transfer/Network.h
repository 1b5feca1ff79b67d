#pragma once

#include "ConnectionBudget.h"
#include "SpeedLimit.h"

#include <QList>
#include <QObject>

class QNetworkAccessManager;

// The one owner of what every connection of the program shares: the network
// manager (never through a system proxy: the capture proxy would report the
// program's own downloads back to it), the total of connections all
// transfers may hold, and the speed limit of all downloads, which each job's
// own limit nests in. The core makes one and hands it down to the scheduler,
// the jobs and the probes; an engine made without one (a test's) has one of
// its own.
class Network : public QObject
{
    Q_OBJECT
public:
    explicit Network(QObject* parent = nullptr);
    ~Network() override;

    QNetworkAccessManager* manager() const { return m_manager; }
    // A manager for one connection at a time (a part of a download, a
    // stream's engine): one manager opens at most six connections to a
    // server, and a transfer may use more. Given back once its reply is
    // gone, a lane (with the connection it keeps alive) serves the next.
    QNetworkAccessManager* takeLane();
    void giveBack(QNetworkAccessManager* lane);
    ConnectionBudget* budget() { return &m_budget; }
    SpeedLimit* speedLimit() { return &m_limit; }

private:
    QNetworkAccessManager* m_manager;
    QList<QNetworkAccessManager*> m_freeLanes;
    ConnectionBudget m_budget;
    SpeedLimit m_limit;
};
