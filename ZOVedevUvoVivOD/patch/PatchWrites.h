#pragma once

#include "patch/PatchTable.h"

#include <QByteArray>
#include <QString>

namespace modPatch {

/// The parts of the database Apply writes.
struct PatchWrites {
    bool record = false;  // PRO, RES and MLF of organism record 1
    bool stamp = false;   // lastupdated and DBVersion of the NH panel
    bool history = false; // a row of the update history
    bool any() const { return record || stamp || history; }
    /// Whether the part is among them.
    bool includes(Part part) const { return part == Part::Record ? record : part == Part::Stamp ? stamp : history; }
    bool operator==(const PatchWrites &) const = default;
};

/// The copy written before the change: its path and SHA-256.
struct Backup {
    QString path;
    QByteArray sha256;
};

} // namespace modPatch
