#pragma once

#include "patch/PatchWindow.h"

#include <array>

namespace olbra {

/// The patch window's feedback on the command line: kept and never shown. The progress bar's
/// range is checked as the window's is.
class UnseenWindow : public modPatch::PatchWindow {
public:
    void Show() override { m_loaded = true; }
    bool isLoaded() const override { return m_loaded; }
    void setCheck1Value(int, int) override {}
    void setStatusPanelText(int panel, const QString &text) override;
    QString statusPanelText(int panel) const override;
    void setProgressBarValue(float value) override;
    bool isSeen() const override { return false; }
    QString reasonCaption() const override { return m_reason; }
    void setReasonCaption(const QString &caption) override { m_reason = caption; }

private:
    bool m_loaded = false;
    std::array<QString, 3> m_panels;
    QString m_reason;
};

} // namespace olbra
