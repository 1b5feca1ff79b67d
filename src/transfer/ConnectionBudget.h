#pragma once

#include <QObject>

// The connections all transfers of the program may hold together, and how
// many they hold: the one owner of that rule, kept by the Network. A transfer's first connection
// is always granted; more only within the total. When a connection closes,
// Freed tells the other transfers, which may be waiting for one.
class ConnectionBudget : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTotal = 32;

    using QObject::QObject;

    int total() const { return m_total; }
    void setTotal(int connections) { m_total = qMax(1, connections); }
    int inUse() const { return m_inUse; }
    // Whether one more connection fits in the total.
    bool mayOpen() const { return m_inUse < m_total; }
    void opened() { ++m_inUse; }
    // A connection closed; by says which transfer let it go.
    void closed(const QObject* by);

Q_SIGNALS:
    void Freed(const QObject* by);

private:
    int m_total = DefaultTotal;
    int m_inUse = 0;
};
