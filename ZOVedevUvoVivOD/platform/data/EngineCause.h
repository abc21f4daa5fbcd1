#pragma once

#include "data/Failure.h"

#include <cstdint>

namespace olbra {

/// Why the database engine refused, as the code outside the engine decides on it and makes the
/// engine's failures of its own. Only engine/ knows the engine's numbers behind each cause; the
/// number and the description a user sees are the engine's, as before.
enum class EngineCause {
    None,           // not a refusal of the engine
    Busy,           // another program held the database past the wait
    ReadOnly,       // the file cannot be written (the engine's read-only refusals but the folder's)
    ReadOnlyFolder, // the folder cannot take the engine's journal
    CannotOpen,     // the file cannot be opened
    Corrupt,        // the file is damaged
    NotADatabase,   // the file is not a database
    ReadFailed,     // a read of the file failed
    IoError,        // any other failure of the file system
    TooBig,         // a value larger than the connection takes
    Full,           // the disk or the database is full
    Constraint,     // a rule of the database refused a change
    Interrupted,    // the statement was stopped
    Other,          // any other refusal of the engine
};

/// The number of the engine's failure for the cause (ErrorCode::fromEngine of the engine's code).
std::int32_t engineNumber(EngineCause cause);
/// The cause of a failure's number: None for a number that is not the engine's.
EngineCause engineCause(std::int32_t number);
inline EngineCause engineCause(const Failure &failure) { return engineCause(failure.number()); }

} // namespace olbra
