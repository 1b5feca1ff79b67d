#include "ConnectionBudget.h"

ConnectionBudget& ConnectionBudget::Shared()
{
    static ConnectionBudget budget;
    return budget;
}

void ConnectionBudget::closed(const QObject* by)
{
    --m_inUse;
    Q_EMIT Freed(by);
}
