#pragma once

#include "desktop/Version.h"

#include <QString>

namespace olbra {

struct ProgramVersion {
    int major;
    int minor;
    int revision;
};

/// The program's version as the build states it.
constexpr ProgramVersion programVersion() { return {version::Major, version::Minor, version::Revision}; }

/// The title of a message box that names none.
QString programTitle();

} // namespace olbra
