/*
 * Translates between EngineCause values and error numbers that carry an engine result code.
 * engineNumber wraps each cause's code with ErrorCode::fromEngine. engineCause takes a number
 * apart again: it answers None for a number outside the engine's facility and folds extended codes
 * onto their primary cause.
 */
#include "data/EngineCause.h"

#include <sqlite3.h>

namespace olbra {

std::int32_t engineNumber(EngineCause cause)
{
    switch (cause) {
    case EngineCause::None: break;
    case EngineCause::Busy: return ErrorCode::fromEngine(SQLITE_BUSY);
    case EngineCause::ReadOnly: return ErrorCode::fromEngine(SQLITE_READONLY);
    // An extended code, so that engineCause can tell this cause apart from plain ReadOnly.
    case EngineCause::ReadOnlyFolder: return ErrorCode::fromEngine(SQLITE_READONLY_DIRECTORY);
    case EngineCause::CannotOpen: return ErrorCode::fromEngine(SQLITE_CANTOPEN);
    case EngineCause::Corrupt: return ErrorCode::fromEngine(SQLITE_CORRUPT);
    case EngineCause::NotADatabase: return ErrorCode::fromEngine(SQLITE_NOTADB);
    case EngineCause::ReadFailed: return ErrorCode::fromEngine(SQLITE_IOERR_READ);
    case EngineCause::IoError: return ErrorCode::fromEngine(SQLITE_IOERR);
    case EngineCause::TooBig: return ErrorCode::fromEngine(SQLITE_TOOBIG);
    case EngineCause::Full: return ErrorCode::fromEngine(SQLITE_FULL);
    case EngineCause::Constraint: return ErrorCode::fromEngine(SQLITE_CONSTRAINT);
    case EngineCause::Interrupted: return ErrorCode::fromEngine(SQLITE_INTERRUPT);
    case EngineCause::Other: return ErrorCode::fromEngine(SQLITE_ERROR);
    }
    // None, and any value outside the enumeration, leaves the switch and gets 0.
    return 0;
}

EngineCause engineCause(std::int32_t number)
{
    const auto bits = static_cast<std::uint32_t>(number);
    // The upper 16 bits must equal the engine's facility; any other number gives None.
    if ((bits & 0xFFFF0000u) != static_cast<std::uint32_t>(ErrorCode::EngineFacility))
        return EngineCause::None;
    const int code = static_cast<int>(bits & 0xFFFFu);
    // These two are tested before the switch because their low bytes are SQLITE_READONLY and
    // SQLITE_IOERR, which would otherwise claim them.
    if (code == SQLITE_READONLY_DIRECTORY)
        return EngineCause::ReadOnlyFolder;
    if (code == SQLITE_IOERR_READ)
        return EngineCause::ReadFailed;
    // The extended codes share their primary code's low byte.
    switch (code & 0xFF) {
    // For example, SQLITE_BUSY_SNAPSHOT (517, low byte 5) lands here.
    case SQLITE_BUSY: return EngineCause::Busy;
    case SQLITE_READONLY: return EngineCause::ReadOnly;
    case SQLITE_CANTOPEN: return EngineCause::CannotOpen;
    case SQLITE_CORRUPT: return EngineCause::Corrupt;
    case SQLITE_NOTADB: return EngineCause::NotADatabase;
    case SQLITE_IOERR: return EngineCause::IoError;
    case SQLITE_TOOBIG: return EngineCause::TooBig;
    case SQLITE_FULL: return EngineCause::Full;
    case SQLITE_CONSTRAINT: return EngineCause::Constraint;
    case SQLITE_INTERRUPT: return EngineCause::Interrupted;
    // Any code not named here, SQLITE_ERROR included, counts as Other.
    default: return EngineCause::Other;
    }
}

} // namespace olbra
