#pragma once

#include "data/Variant.h"

#include <QString>

namespace modPatch {

/// A value as the reports show it: Null, a text in quotes with its control characters escaped, a
/// number in its shortest form (a whole number as stored), a date as year-month-day.
QString ValueText(const olbra::Variant &value);

/// The text with backslashes, quotes, control characters and the characters that reorder or hide
/// text (bidirectional controls, zero-width ones, line and paragraph separators) written as escapes,
/// so that nothing read from the file can end a line, forge a field or disguise one.
QString EscapedText(const QString &text);

/// The text with only what reorders, hides or ends text escaped (controls, bidirectional and
/// zero-width characters), quotes and backslashes left as they are: a path as a person reads it.
QString VisibleText(const QString &text);

} // namespace modPatch
