#include "window/StateCheckBox.h"

#include "window/AccessibleFactory.h"

#include <QAccessibleWidget>
#include <QKeyEvent>

namespace {

// The check box's caption as assistive technology reads it: without the access key's mark.
QString withoutAccessKey(const QString &text)
{
    QString plain;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == u'&' && at + 1 < text.size())
            ++at; // "&&" is one ampersand; "&x" marks x
        plain += text[at];
    }
    return plain;
}

// What assistive technology reads of a StateCheckBox: a check box with its caption and its state,
// marked read-only and offering no action that would tick it (QAccessibleWidget offers none).
class StateCheckBoxAccessible : public QAccessibleWidget {
public:
    explicit StateCheckBoxAccessible(StateCheckBox *box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutAccessKey(box()->text());
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.readOnly = true;
        switch (box()->checkState()) {
        case Qt::Checked:
            state.checked = true;
            break;
        case Qt::PartiallyChecked:
            state.checkStateMixed = true;
            break;
        case Qt::Unchecked:
            break;
        }
        return state;
    }

private:
    const QCheckBox *box() const { return static_cast<const QCheckBox *>(widget()); }
};

// Qt would otherwise hand out its own check box interface, which offers the toggle action.
QAccessibleInterface *accessibleStateCheckBox(const QString &className, QObject *object)
{
    if (className == QLatin1String("StateCheckBox") && object && object->isWidgetType())
        return new StateCheckBoxAccessible(static_cast<StateCheckBox *>(object));
    return nullptr;
}

// The keys that press a focused check box.
bool pressesTheBox(const QKeyEvent *event) { return event->key() == Qt::Key_Space || event->key() == Qt::Key_Select; }

} // namespace

StateCheckBox::StateCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    olbra::installAccessibleFactory(&accessibleStateCheckBox);
    // Tab stops on it, so that the keyboard and assistive technology can read it; the mouse gives
    // it no focus, as there is nothing to do on it.
    setFocusPolicy(Qt::TabFocus);
}

// A press anywhere on the box is not taken, so it never even looks pressed.
bool StateCheckBox::hitButton(const QPoint &) const { return false; }

// Whatever way a click reaches the box, its state stays as the program set it.
void StateCheckBox::nextCheckState() {}

// Space neither ticks the box nor makes it look pressed; every other key goes where it would on a
// check box (Enter and Esc to the window's buttons).
void StateCheckBox::keyPressEvent(QKeyEvent *event)
{
    if (pressesTheBox(event)) {
        event->accept();
        return;
    }
    QCheckBox::keyPressEvent(event);
}

void StateCheckBox::keyReleaseEvent(QKeyEvent *event)
{
    if (pressesTheBox(event)) {
        event->accept();
        return;
    }
    QCheckBox::keyReleaseEvent(event);
}
