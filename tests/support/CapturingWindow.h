#pragma once

#include "patch/PatchState.h"

#include <memory>

/// A window factory that also hands its caller the window it makes, as its own type. A window
/// that takes its run is made on it.
template <class Window>
modPatch::WindowFactory capturingWindow(Window *&made)
{
    return [&made](modPatch::PatchState &run) {
        std::unique_ptr<Window> window;
        if constexpr (std::is_constructible_v<Window, modPatch::PatchState &>)
            window = std::make_unique<Window>(run);
        else
            window = std::make_unique<Window>();
        made = window.get();
        return window;
    };
}
