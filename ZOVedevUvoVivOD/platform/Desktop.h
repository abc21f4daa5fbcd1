#pragma once

#include "Platform.h"

namespace olbra {

/// The real desktop of the window's program: its boxes are modal message boxes on screen. It puts
/// itself in place for its lifetime.
class Desktop : public Platform {
public:
    Desktop();
    ~Desktop() override;
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    std::int16_t messageBox(BoxKind kind, const QString &title, const QString &text) override;
};

} // namespace olbra
