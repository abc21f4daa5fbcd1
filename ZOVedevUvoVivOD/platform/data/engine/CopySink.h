#pragma once

#include <QByteArray>

namespace olbra {

/// A file system for the engine whose only file is a descriptor the program made itself: a copy
/// of a database is written through it page by page, never by a path that another program could
/// have turned elsewhere in the meantime. The file takes no journal, no log and no locks (nobody
/// else knows it yet), and the engine syncs nothing: the program syncs it once it is whole.
class CopySink {
public:
    /// The name to open the copy with.
    static const char *vfsName();
    /// The database name under which the engine opens the descriptor.
    static QByteArray fileNameFor(int fd);
};

} // namespace olbra
