#pragma once

#include "desktop/MessageBoxes.h"

namespace olbra {

/// The boxes of the window's program: modal message boxes on screen, through Qt Widgets.
class WidgetsBoxes : public MessageBoxes {
public:
    std::int16_t messageBox(BoxKind kind, const QString &title, const QString &text) override;
};

} // namespace olbra
