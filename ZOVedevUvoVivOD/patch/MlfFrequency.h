#pragma once

#include <QString>

namespace modPatch {

/// The text that "0.######" gives: 15 significant digits, cut after the sixth decimal, half up.
QString FormatMlf(double value);
/// The frequency rounded to six decimals through its text.
double RoundMlf(double value);

} // namespace modPatch
