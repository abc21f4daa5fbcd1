#pragma once

#include <QCheckBox>

/// A check box that shows what the program has done: only the program ticks it. A click, a key or
/// assistive technology leaves it as it is, yet it keeps the look of an enabled box, and Tab
/// brings the focus to it so that it can be read. Assistive technology reads it as a read-only
/// check box with its caption and state.
class StateCheckBox : public QCheckBox {
    Q_OBJECT
public:
    StateCheckBox(const QString &text, QWidget *parent);

protected:
    bool hitButton(const QPoint &pos) const override;
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};
