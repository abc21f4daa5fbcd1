#pragma once

#include "patch/PatchState.h"

#include <memory>

/// A window factory that also hands its caller the window it makes, as its own type.
template <class Window>
modPatch::WindowFactory capturingWindow(Window *&made)
{
    return [&made] {
        auto window = std::make_unique<Window>();
        made = window.get();
        return window;
    };
}
