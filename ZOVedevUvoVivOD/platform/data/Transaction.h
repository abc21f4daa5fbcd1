#pragma once

#include "data/Failure.h"

#include <optional>

namespace olbra {

class DataConnection;

/// One change on a connection as a scope: begun when made (BeginTrans), lasting only when commit()
/// succeeds, undone (RollbackTrans) when the scope ends otherwise, by a failure or a return. The
/// connection must outlive it. Neither copied nor moved: one scope, one change.
class Transaction {
public:
    enum class Kind {
        Change, // under the engine's write lock from the start (BeginTrans)
        Read,   // one view of the file for every read in it (BeginRead)
    };

    /// Begins the change; a refusal (another program's lock, a transaction already in progress, a
    /// closed connection) is thrown, and nothing is left to undo.
    explicit Transaction(DataConnection &connection, Kind kind = Kind::Change);
    /// Undoes the change unless it was committed. A refusal of the undo is not thrown over what
    /// ended the scope: the engine undoes an unfinished change itself when the connection closes.
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    Transaction(Transaction &&) = delete;
    Transaction &operator=(Transaction &&) = delete;

    /// Makes the change lasting. A refusal is thrown with the engine's number, and the change is
    /// still undone when the scope ends; a second commit is refused. A failure after the save (the
    /// sync of the journal's folder) is given back: the change is lasting.
    std::optional<Failure> commit();

private:
    DataConnection &m_connection;
    bool m_committed = false;
};

} // namespace olbra
