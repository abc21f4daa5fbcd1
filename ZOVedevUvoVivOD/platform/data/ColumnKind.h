#pragma once

#include "data/Variant.h"

namespace olbra {

/// A column's kind from its declared type, by the type's first word ("DOUBLE PRECISION" is DOUBLE);
/// Empty when the type names none of ours (or there is none).
Kind kindOfDeclaredType(const char *declaredType);

/// Converts a value the way a database stores it in a column of that kind (Empty: as it is). A
/// value the column cannot take is refused with the program's failure.
Variant toColumnKind(const Variant &value, Kind columnKind);

} // namespace olbra
