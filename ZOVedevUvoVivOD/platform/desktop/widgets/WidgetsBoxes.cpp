#include "desktop/widgets/WidgetsBoxes.h"

#include <QApplication>
#include <QMessageBox>

namespace olbra {

std::int16_t WidgetsBoxes::messageBox(BoxKind kind, const QString &title, const QString &text)
{
    // Before the application exists (a failure on the way to the window) there is nothing to show
    // a box on; the caller's report on standard error stands alone then.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return kind == BoxKind::Question ? Answer::No : Answer::OK;
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    switch (kind) {
    case BoxKind::Failure:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxKind::Notice:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxKind::Question:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    const int answer = box.exec();
    if (kind != BoxKind::Question)
        return Answer::OK;
    return answer == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

} // namespace olbra
