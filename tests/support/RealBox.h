#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>

/// What a real message box looked like when it came up.
struct SeenBox {
    bool seen = false;
    bool modal = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

/// Waits, from inside the box's own event loop, for a real box to come up, notes it, hands it to
/// `noted` and presses the button (or rejects the box when it has no such button); re-arms itself
/// until then. For the tests that show the program's boxes for real, offscreen.
inline void answerWhenShown(SeenBox &seen, QMessageBox::StandardButton press, std::function<void(const SeenBox &)> noted = {})
{
    QTimer::singleShot(10, qApp, [&seen, press, noted] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            answerWhenShown(seen, press, noted);
            return;
        }
        seen.seen = true;
        seen.modal = box->isModal() && box->windowModality() == Qt::ApplicationModal;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            seen.buttons.append(box->standardButton(button));
        if (box->defaultButton())
            seen.defaultButton = box->standardButton(box->defaultButton());
        if (noted)
            noted(seen);
        if (QAbstractButton *button = box->button(press))
            button->click();
        else
            box->reject();
    });
}
