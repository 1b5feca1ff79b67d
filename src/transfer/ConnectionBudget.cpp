/*
 * Gives a connection back and tells listeners which transfer freed it.
 */
#include "ConnectionBudget.h"

void ConnectionBudget::closed(const QObject* by)
{
    --m_inUse;
    Q_EMIT Freed(by);
}
