#include "patch/PatchState.h"

namespace modPatch {

namespace {
PatchState *g_state = nullptr;
} // namespace

PatchState::PatchState(WindowFactory makeWindow) : m_makeWindow(std::move(makeWindow)), m_previous(g_state)
{
    g_state = this;
    modERR::setReportingRun(this);
}

PatchState::~PatchState()
{
    // The window and the connection go first, while the state they may reach is still in force.
    m_window.reset();
    change.reset();
    gConn.reset();
    g_state = m_previous;
    modERR::setReportingRun(m_previous);
}

PatchWindow &PatchState::window()
{
    if (!m_window) {
        if (!m_makeWindow)
            throw olbra::Failure(olbra::ErrorCode::ObjectNotSet, QStringLiteral("Object variable not set: the patch window cannot be created"));
        m_window = m_makeWindow();
    }
    return *m_window;
}

bool PatchState::windowIsLoaded() const { return m_window && m_window->isLoaded(); }

PatchState &State()
{
    if (!g_state)
        throw olbra::Failure(olbra::ErrorCode::ObjectNotSet, QStringLiteral("Object variable not set: no patch state"));
    return *g_state;
}

} // namespace modPatch
