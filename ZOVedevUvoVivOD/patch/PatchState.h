#pragma once

#include "data/DataConnection.h"
#include "data/Ref.h"
#include "desktop/Desktop.h"
#include "errors/modERR.h"
#include "patch/ApplyResult.h"
#include "patch/PatchWindow.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace modPatch {

class PatchState;

/// How the run's one patch window comes to be, at its first use.
using WindowFactory = std::function<std::unique_ptr<PatchWindow>(PatchState &run)>;
/// How the run's data connections come to be.
using ConnectionFactory = std::function<std::unique_ptr<olbra::DataConnection>()>;

/// One run of the patch, passed by hand to the routines that work on it: the patch texts, the data
/// path and the connection, the answers and the error flag (the design's variables), with the
/// run's desktop, its window and what its Apply has done. Whoever runs the patch (the window's
/// program, the command line, a test case) makes one.
class PatchState final : public modERR::ReportingRun {
public:
    PatchState(const olbra::Desktop &desktop, WindowFactory makeWindow, ConnectionFactory makeConnection = {});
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

    /// The run's desktop: its boxes, program start, clock, audit log, end and program facts.
    const olbra::Desktop desktop;

    /// The patch's name, title and reason, as start-up sets them first.
    void setPatchTexts();
    /// The history key: the first 50 characters of gPatchName.
    QString historyKey() const;
    /// Where the product database is looked for first: beside the program.
    QString databaseBesideProgram() const;

    /// A new data connection, as the run makes them.
    std::unique_ptr<olbra::DataConnection> createConnection() const;
    /// How the window comes to be, when it has not yet been made.
    void setWindowFactory(WindowFactory makeWindow) { m_makeWindow = std::move(makeWindow); }
    /// How the run's next connections are made.
    void setConnectionFactory(ConnectionFactory makeConnection) { m_makeConnection = std::move(makeConnection); }
    /// The one patch window; the first use creates it.
    PatchWindow &window();
    /// True while the window exists and is loaded.
    bool windowIsLoaded() const;

    /// True while Main runs: the window's handlers run only after it has returned, even when a wait
    /// for another program's lock lets events through.
    bool startingUp = false;

    /// The failures reported in the run, in order.
    const QList<olbra::Report> &reported() const { return m_reported; }
    /// Their reasons, in the same order.
    QList<olbra::Reason> reportedReasons() const;

    // modERR::ReportingRun
    void raiseError(const olbra::Failure &error, const QString &context) override;
    void keepErrorAnswer(std::int16_t answer) override { gErrAnswer = answer; }
    olbra::MessageBoxes &boxes() override { return desktop.boxes; }
    QString executableName() const override { return desktop.facts.executableName(); }

private:
    WindowFactory m_makeWindow;
    ConnectionFactory m_makeConnection;
    std::unique_ptr<PatchWindow> m_window;
    QList<olbra::Report> m_reported;
};

} // namespace modPatch
