#pragma once

#include <QRect>

#include <cmath>

/// The window's design measures in twips; 15 twips make one pixel at 96 dpi.
namespace olbra::Twips {

inline int toPixels(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

inline QRect rect(int left, int top, int width, int height)
{
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

} // namespace olbra::Twips
