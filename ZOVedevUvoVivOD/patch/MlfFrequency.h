#pragma once

#include <QString>

namespace olbra {
class Recordset;
}

namespace modPatch {

/// The frequency of the most likely reaction pattern of the current row: fields 2 to 13.
double ComputeMlf(olbra::Recordset &recordset);

/// The text that "0.######" gives: 15 significant digits, cut after the sixth decimal, half up.
QString FormatMlf(double value);
/// The frequency rounded to six decimals through its text.
double RoundMlf(double value);

} // namespace modPatch
