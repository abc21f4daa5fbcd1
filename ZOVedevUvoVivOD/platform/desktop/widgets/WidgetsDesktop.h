#pragma once

#include "desktop/Desktop.h"

namespace olbra {

/// The real desktop of the window's program: its boxes are modal message boxes on screen. It puts
/// itself in place for its lifetime.
class WidgetsDesktop : public Desktop {
public:
    WidgetsDesktop();
    ~WidgetsDesktop() override;
    WidgetsDesktop(const WidgetsDesktop &) = delete;
    WidgetsDesktop &operator=(const WidgetsDesktop &) = delete;

    std::int16_t messageBox(BoxKind kind, const QString &title, const QString &text) override;
};

} // namespace olbra
