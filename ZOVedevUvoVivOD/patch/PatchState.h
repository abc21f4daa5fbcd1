#pragma once

#include "data/DataConnection.h"
#include "patch/PatchPresence.h"
#include "patch/PatchWindow.h"
#include "data/Ref.h"
#include "data/Transaction.h"
#include "errors/modERR.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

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

    /// Apply writes nothing to a database that already carries every value of the patch and the
    /// patch's history row last (the command line's Apply). The window's Apply writes them again.
    bool writeOnlyWhatIsMissing = false;
    /// Where Apply writes a copy of the database, once its checks have passed and before its first
    /// write; none: no copy.
    std::optional<QString> backupFile;
    /// The copy Apply wrote: its path and SHA-256.
    struct Backup {
        QString path;
        QByteArray sha256;
    };
    std::optional<Backup> backup;
    /// What the database held when the command line's Apply took its lock; none until then.
    std::optional<PatchPresence> found;
    /// The values Apply read and set, as they were and as it set them, and whether the history's
    /// last row was the patch's: the audit line's account of a run that did not read more.
    QList<PatchedField> overwritten;
    std::optional<bool> historyWasLast;
    /// The history row Apply added, column by column.
    QList<std::pair<QString, olbra::Variant>> historyRow;
    /// What Apply's change holds so far, and what its save made lasting.
    PatchWrites pending;
    PatchWrites written;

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
