#pragma once

#include "DataConnection.h"
#include "PatchWindow.h"
#include "Ref.h"
#include "Transaction.h"
#include "modERR.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace modPatch {

/// How the run's one patch window comes to be, at its first use.
using WindowFactory = std::function<std::unique_ptr<PatchWindow>()>;

/// The patch state of one run: the patch texts, the data path and the connection, the answers and
/// the error flag, with the window. Whoever runs the patch (the program, the command line, a test
/// case) makes one; while it lives it is the state the routines reach through State(), and it puts
/// back the state that was in force before it when it goes. The desktop in use is the one that put
/// itself in place (olbra::desktopInUse()), for the data and desktop layers below reach it too.
class PatchState final : public modERR::ReportingRun {
public:
    explicit PatchState(WindowFactory makeWindow = {});
    ~PatchState();
    PatchState(const PatchState &) = delete;
    PatchState &operator=(const PatchState &) = delete;

    // Empty, none or 0 when the run starts.
    QString gPatchName;
    QString gPatchTitle;
    QString gPatchReason;
    QString gDataPath;
    olbra::Ref<olbra::DataConnection> gConn;
    std::int16_t gStartAnswer = 0;
    /// 0: no error reported, -1: one was. Never cleared within a run.
    std::int16_t gPatchError = 0;
    /// The answer code of the last error box.
    std::int16_t gErrAnswer = 0;
    /// Apply's change, from the start of PatchDatabase to the save in FinishPatch; undone when it
    /// is dropped unsaved.
    std::unique_ptr<olbra::Transaction> change;
    /// Set once Apply has told "Patch was not applied.".
    bool reportedNotApplied = false;

    /// How the window comes to be, when it has not yet been made.
    void setWindowFactory(WindowFactory makeWindow) { m_makeWindow = std::move(makeWindow); }
    /// The one patch window; the first use creates it.
    PatchWindow &window();
    /// True while the window exists and is loaded.
    bool windowIsLoaded() const;

    /// The numbers of the failures reported in the run, in order.
    QList<std::int32_t> reportedNumbers;

    void raiseError(const olbra::Failure &error) override
    {
        gPatchError = -1;
        reportedNumbers.append(error.number());
    }
    void keepErrorAnswer(std::int16_t answer) override { gErrAnswer = answer; }

private:
    WindowFactory m_makeWindow;
    std::unique_ptr<PatchWindow> m_window;
    PatchState *m_previous;
};

/// The state of the run in force; without one, a failure with 91.
PatchState &State();

} // namespace modPatch
