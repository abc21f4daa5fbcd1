/*
 * Keeps the three status panel texts and checks the progress value, while showing nothing.
 */
#include "cli/UnseenWindow.h"

#include "data/Failure.h"

namespace olbra {

// Panels are numbered from 1, and at throws std::out_of_range for any number outside 1 to 3.
void UnseenWindow::setStatusPanelText(int panel, const QString &text) { m_panels.at(static_cast<std::size_t>(panel - 1)) = text; }

QString UnseenWindow::statusPanelText(int panel) const { return m_panels.at(static_cast<std::size_t>(panel - 1)); }

void UnseenWindow::setProgressBarValue(float value)
{
    // The negated test also rejects NaN, which fails both comparisons.
    if (!(value >= 0 && value <= 100))
        throw Failure(ErrorCode::InvalidPropertyValue, QStringLiteral("Invalid property value"));
}

} // namespace olbra
