#pragma once

#include "patch/PatchState.h"
#include "support/StandInPlatform.h"

#include <QTest>

#include <memory>
#include <optional>

/// The run of one test case: made fresh when the case starts (from init()) on the case's desktop
/// and dropped when it ends (from cleanup()), so that no case inherits another's connection, flag
/// or window.
class CaseState {
public:
    void begin(StandInPlatform &desktop, modPatch::WindowFactory makeWindow = {}, modPatch::ConnectionFactory makeConnection = {})
    {
        // A run left over is an earlier case's: its cleanup did not drop it.
        QVERIFY2(!m_state, "the previous test case left its run");
        m_state.emplace(desktop.desktop(), std::move(makeWindow), std::move(makeConnection));
    }
    void end() { m_state.reset(); }
    modPatch::PatchState *operator->() { return &*m_state; }
    modPatch::PatchState &operator*() { return *m_state; }

private:
    std::optional<modPatch::PatchState> m_state;
};
