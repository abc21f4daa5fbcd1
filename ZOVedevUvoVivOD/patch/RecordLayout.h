#pragma once

#include "data/Failure.h"
#include "data/Recordset.h"

#include <optional>

namespace modPatch {

/// The positions of the twelve test percentages the frequency is computed from, counted from 0.
inline constexpr int FirstTest = 2;
inline constexpr int LastTest = 13;

/// Why Apply must not write to this organism record: PRO or RES outside the positions the
/// frequency is computed from, or MLF or ID among them (RefusedLayout, 1003).
std::optional<olbra::Failure> LayoutRefusal(olbra::Recordset &organism);

} // namespace modPatch
