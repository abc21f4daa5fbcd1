#include "patch/PatchState.h"

#include "patch/PatchTable.h"

namespace modPatch {

PatchState::PatchState(const olbra::Desktop &desktop, WindowFactory makeWindow, ConnectionFactory makeConnection)
    : desktop(desktop), m_makeWindow(std::move(makeWindow)), m_makeConnection(std::move(makeConnection))
{
}

PatchState::~PatchState()
{
    // The window and the connection go first, while the run they may reach is still whole.
    m_window.reset();
    gConn.reset();
}

void PatchState::setPatchTexts()
{
    gPatchName = QStringLiteral("Patch NH0108-NH PRO-Negative N. gonorrhoeae Update");
    gPatchTitle = QStringLiteral("OLBRA Patch NH 0108");
    gPatchReason = QStringLiteral("The patch will modify percentages for N. gonorrhoeae in the Belvix NH System ");
    gPatchReason += QStringLiteral("to better support identification of PRO-negative strains. ") + QStringLiteral("\r\n");
}

QString PatchState::historyKey() const
{
    // Characters, not UTF-16 units: a character outside the basic plane is never cut in half.
    qsizetype end = 0;
    for (int characters = 0; characters < 50 && end < gPatchName.size(); ++characters)
        end += (gPatchName[end].isHighSurrogate() && end + 1 < gPatchName.size()) ? 2 : 1;
    return gPatchName.left(end);
}

QString PatchState::databaseBesideProgram() const
{
    // The folder, a separator and the name, joined as they stand: at the root the name the
    // connection is given (and the reports show) has two separators, as the product's has.
    return desktop.facts.programFolder() + QLatin1Char('/') + modPatch::DataFileName;
}

std::unique_ptr<olbra::DataConnection> PatchState::createConnection() const
{
    return m_makeConnection ? m_makeConnection() : std::make_unique<olbra::DataConnection>();
}

PatchWindow &PatchState::window()
{
    if (!m_window) {
        if (!m_makeWindow)
            throw olbra::Failure(olbra::ErrorCode::ObjectNotSet, QStringLiteral("Object variable not set: the patch window cannot be created"));
        m_window = m_makeWindow(*this);
    }
    return *m_window;
}

bool PatchState::windowIsLoaded() const { return m_window && m_window->isLoaded(); }

void PatchState::raiseError(const olbra::Failure &error, const QString &context)
{
    gPatchError = -1;
    m_reported.append({error.number(), error.description(), context, error.reason()});
}

QList<olbra::Reason> PatchState::reportedReasons() const
{
    QList<olbra::Reason> reasons;
    for (const olbra::Report &report : m_reported)
        reasons << report.reason;
    return reasons;
}

} // namespace modPatch
