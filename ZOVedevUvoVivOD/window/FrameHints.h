#pragma once

class QWidget;

/// What the patch window asks of the X11 window manager's frame beyond what Qt's window flags can
/// say. Both go on the native window before it is mapped; without an X11 connection (offscreen,
/// Wayland) they do nothing.
namespace olbra::FrameHints {

/// Keeps the window out of the task bar.
void skipTaskbar(QWidget *window);

/// Offers moving and closing only: no resizing, minimizing or maximizing.
void offerMoveAndCloseOnly(QWidget *window);

} // namespace olbra::FrameHints
