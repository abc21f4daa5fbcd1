#include "data/Transaction.h"

#include "data/DataConnection.h"
#include "data/Failure.h"

namespace olbra {

Transaction::Transaction(DataConnection &connection, Kind kind) : m_connection(connection)
{
    if (kind == Kind::Change)
        m_connection.BeginTrans();
    else
        m_connection.BeginRead();
}

Transaction::~Transaction()
{
    if (m_committed)
        return;
    try {
        m_connection.RollbackTrans();
    } catch (...) {
        // Thrown from a destructor it would end the program; the change is undone all the same
        // when the connection closes or the file is next opened.
    }
}

std::optional<Failure> Transaction::commit()
{
    if (m_committed)
        throw Failure(ErrorCode::TransactionState, QStringLiteral("The change was already committed"));
    std::optional<Failure> afterSave = m_connection.CommitTrans();
    m_committed = true;
    return afterSave;
}

} // namespace olbra
