#pragma once

#include "support/CapturingWindow.h"
#include "patch/PatchState.h"

#include <QTest>

#include <memory>
#include <optional>

/// The patch state of one test case: made fresh when the case starts (from init()) and dropped
/// when it ends (from cleanup()), so that no case inherits another's connection, flag or window.
class CaseState {
public:
    void begin(modPatch::WindowFactory makeWindow = {})
    {
        // A state left over is an earlier case's: its cleanup did not drop it.
        QVERIFY2(!m_state, "the previous test case left its patch state");
        m_state.emplace(std::move(makeWindow));
    }
    void end() { m_state.reset(); }
    modPatch::PatchState *operator->() { return &*m_state; }
    modPatch::PatchState &operator*() { return *m_state; }

private:
    std::optional<modPatch::PatchState> m_state;
};
