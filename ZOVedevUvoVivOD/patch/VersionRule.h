#pragma once

#include "data/DataConnection.h"
#include "data/Failure.h"
#include "data/Variant.h"

#include <QString>

#include <optional>

namespace modPatch {

/// What one stored version says against the patch's own.
struct VersionFound {
    enum Verdict { NoVersion, NotNewer, Newer, Unreadable };
    Verdict verdict;
    QString text; // as a person reads it: a text as stored, a number in its shortest form
};

/// The one rule for a version found in the NH panel: a number is that number at its column's
/// precision (a whole number told as stored); a text of digits and points is compared by
/// major.minor as a decimal number, then by any later part; Null or a blank text is no version;
/// any other text, or a major number no 64-bit integer holds, cannot be read.
VersionFound JudgeVersion(const olbra::Variant &stored, olbra::Kind columnKind);

/// The refusal a verdict calls for: a newer version (RefusedNewer, 1001) or one that cannot be
/// read (RefusedUnreadable, 1002); none otherwise.
std::optional<olbra::Failure> RefusalOf(const VersionFound &found);

/// Why Apply must not write to the database behind the connection: an NH row of Panels at a newer
/// version or one that cannot be read, or a row too large to read its version from. Every NH row
/// counts; a missing NH row fails here, before any write.
std::optional<olbra::Failure> VersionRefusal(olbra::DataConnection &connection);

} // namespace modPatch
