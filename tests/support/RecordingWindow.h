/*
 * Stands in for the patch window in the patch routines' tests. Each override only stores what it
 * is given in a public field, so a test reads back the loaded flag, the two check values, the
 * three status panels, every status text in order, each progress value and the reason caption.
 */
#pragma once

#include "patch/PatchWindow.h"
#include "data/Failure.h"

#include <QList>
#include <QString>

#include <array>

/// A patch window that only records what the program does to it, for the patch routines' tests.
class RecordingWindow : public modPatch::PatchWindow {
public:
    void Show() override { loaded = true; }
    bool isLoaded() const override { return loaded; }
    void setCheck1Value(int index, int value) override { check1.at(index) = value; }
    void setStatusPanelText(int panel, const QString &text) override
    {
        // Panels count from 1, so panel 1 is panels[0]. std::array::at throws std::out_of_range
        // for panel 0 or above 3, as it does for a check index other than 0 or 1.
        panels.at(panel - 1) = text;
        statusHistory.append(text);
    }
    QString statusPanelText(int panel) const override { return panels.at(panel - 1); }
    void setProgressBarValue(float value) override
    {
        // A value outside 0 to 100 throws the program's invalid-property failure before anything
        // is appended, so progress holds only accepted values.
        if (value < 0 || value > 100)
            throw olbra::Failure(olbra::ErrorCode::InvalidPropertyValue, QStringLiteral("Invalid property value"));
        progress.append(value);
    }
    QString reasonCaption() const override { return reason; }
    void setReasonCaption(const QString &caption) override { reason = caption; }

    bool loaded = false;
    std::array<int, 2> check1{};
    std::array<QString, 3> panels;
    QList<QString> statusHistory;
    QList<float> progress;
    QString reason;
};
