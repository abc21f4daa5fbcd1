#include "window/FrameHints.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

namespace olbra::FrameHints {

// Qt has no call for it, so the state goes on the X11 window before it is mapped; Qt keeps states
// it did not set itself.
void skipTaskbar(QWidget *window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window->winId()), state,
                        XCB_ATOM_ATOM, 32, 1, &skip);
    xcb_flush(connection);
}

// Qt derives the Motif hints from the window flags and adds resizing to any function it offers,
// so no flags say "move and close"; the window's own hints are amended after Qt has written them,
// before the window is mapped. Qt writes them again only when the flags change, which the patch
// window never does.
void offerMoveAndCloseOnly(QWidget *window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    const xcb_atom_t hintsAtom = internAtom(connection, "_MOTIF_WM_HINTS");
    if (hintsAtom == XCB_ATOM_NONE)
        return;
    // flags, functions, decorations, input mode, status
    enum : uint32_t { HintsFunctions = 1u << 0 };
    enum : uint32_t { FunctionMove = 1u << 2, FunctionClose = 1u << 5 };
    enum : uint32_t { DecorationResizeHandles = 1u << 2 };
    std::array<uint32_t, 5> hints{};
    const auto native = static_cast<xcb_window_t>(window->winId());
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, native, hintsAtom, hintsAtom, 0, hints.size()), nullptr);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == int(sizeof hints))
        std::memcpy(hints.data(), xcb_get_property_value(reply), sizeof hints);
    std::free(reply);
    hints[0] |= HintsFunctions;
    hints[1] = FunctionMove | FunctionClose;
    // The decorations Qt chose stay, but for handles to resize by.
    hints[2] &= ~DecorationResizeHandles;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, native, hintsAtom, hintsAtom, 32,
                        static_cast<uint32_t>(hints.size()), hints.data());
    xcb_flush(connection);
}

} // namespace olbra::FrameHints
