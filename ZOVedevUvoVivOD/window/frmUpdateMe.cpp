#include "frmUpdateMe.h"

#include "Platform.h"
#include "modPatch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimeZone>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include "frmUpdateMe.xpm"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

using olbra::BoxKind;
using olbra::Failure;

namespace {

QFont arial(qreal points, bool bold = false, bool italic = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(frmUpdateMe::twips(left), frmUpdateMe::twips(top), frmUpdateMe::twips(width), frmUpdateMe::twips(height));
}

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return found;
}

// Asks the window manager to keep the window out of the task bar. Qt has no call for it, so the
// state goes on the X11 window before it is mapped; Qt keeps states it did not set itself.
void skipTaskbar(QWidget *widget)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(widget->winId()), state,
                        XCB_ATOM_ATOM, 32, 1, &skip);
    xcb_flush(connection);
}

// Offers the window manager moving and closing only. Qt derives the Motif hints from the window
// flags and adds resizing to any function it offers, so no flags say "move and close"; the
// window's own hints are amended after Qt has written them, before the window is mapped. Qt
// writes them again only when the flags change, which this window never does.
void offerMoveAndCloseOnly(QWidget *widget)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    const xcb_atom_t hintsAtom = internAtom(connection, "_MOTIF_WM_HINTS");
    if (hintsAtom == XCB_ATOM_NONE)
        return;
    // flags, functions, decorations, input mode, status
    enum : uint32_t { HintsFunctions = 1u << 0 };
    enum : uint32_t { FunctionMove = 1u << 2, FunctionClose = 1u << 5 };
    enum : uint32_t { DecorationResizeHandles = 1u << 2 };
    std::array<uint32_t, 5> hints{};
    const auto window = static_cast<xcb_window_t>(widget->winId());
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, hintsAtom, hintsAtom, 0, hints.size()), nullptr);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == int(sizeof hints))
        std::memcpy(hints.data(), xcb_get_property_value(reply), sizeof hints);
    free(reply);
    hints[0] |= HintsFunctions;
    hints[1] = FunctionMove | FunctionClose;
    // The decorations Qt chose stay, but for handles to resize by.
    hints[2] &= ~DecorationResizeHandles;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, hintsAtom, hintsAtom, 32,
                        static_cast<uint32_t>(hints.size()), hints.data());
    xcb_flush(connection);
}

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
// marked read-only and offering no action that would tick it.
class StateCheckBoxAccessible : public QAccessibleWidget {
public:
    explicit StateCheckBoxAccessible(StateCheckBox *box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutAccessKey(static_cast<const QCheckBox *>(widget())->text());
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.readOnly = true;
        switch (static_cast<const QCheckBox *>(widget())->checkState()) {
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
};

// The window's own kinds of control, as assistive technology is to see them: the status bar as a
// status bar (its panels, plain labels, are its children), not as a bare client area.
QAccessibleInterface *accessibleControl(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("PatchStatusBar"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::StatusBar);
    if (className == QLatin1String("StateCheckBox"))
        return new StateCheckBoxAccessible(static_cast<StateCheckBox *>(object));
    return nullptr;
}

void installAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleControl);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void CaptionLabel::setCaption(const QString &caption)
{
    m_caption = caption;
    QString shown = caption;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setText(shown);
}

StateCheckBox::StateCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    installAccessibleControls();
    // Tab stops on it, so that the keyboard and assistive technology can read it; the mouse gives
    // it no focus, as there is nothing to do on it.
    setFocusPolicy(Qt::TabFocus);
}

// A press anywhere on the box is not taken, so it never even looks pressed.
bool StateCheckBox::hitButton(const QPoint &) const { return false; }

// Whatever way a click reaches the box, its state stays as the program set it.
void StateCheckBox::nextCheckState() {}

namespace {

// The keys that press a focused check box.
bool pressesTheBox(const QKeyEvent *event) { return event->key() == Qt::Key_Space || event->key() == Qt::Key_Select; }

} // namespace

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

PatchStatusBar::PatchStatusBar(QWidget *parent) : QWidget(parent), m_midnight(new QTimer(this)), m_dateCheck(new QTimer(this))
{
    installAccessibleControls();
    for (QLabel *&panel : m_panels) {
        panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
    }
    // A coarse timer may wake well before its time over a whole day.
    m_midnight->setSingleShot(true);
    m_midnight->setTimerType(Qt::PreciseTimer);
    connect(m_midnight, &QTimer::timeout, this, &PatchStatusBar::showToday);
    // The midnight timer counts time elapsed, not the wall clock: a clock set by hand or by the
    // network, or a sleep across midnight, leaves it wrong, and this check puts it right.
    m_dateCheck->setInterval(std::chrono::minutes(1));
    connect(m_dateCheck, &QTimer::timeout, this, &PatchStatusBar::showToday);
    m_dateCheck->start();
    showToday();
}

QLabel *PatchStatusBar::panel(int number) const { return m_panels.at(number - 1); }

void PatchStatusBar::setPanelText(int number, const QString &text)
{
    panel(number)->setText(text);
    layoutPanels();
}

void PatchStatusBar::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    showToday();
}

void PatchStatusBar::showToday()
{
    const QDateTime now = m_clock();
    m_panels[2]->setText(QLocale::system().toString(now.date(), QLocale::ShortFormat));
    // Wake when the next day starts, in the clock's own time zone: at midnight, or where a change
    // to summer time skips midnight, at the day's first hour. A wake a moment early shows the same
    // day and waits again for the little that is left.
    const QDate tomorrow = now.date().addDays(1);
    const QDateTime next = now.timeSpec() == Qt::TimeZone ? tomorrow.startOfDay(now.timeZone())
                                                          : tomorrow.startOfDay(now.timeSpec(), now.offsetFromUtc());
    // No day is longer than 25 hours; a clock that says otherwise is caught by the periodic check.
    constexpr qint64 longestDay = 25LL * 3600 * 1000;
    m_midnight->start(std::chrono::milliseconds(std::clamp<qint64>(now.msecsTo(next), 1, longestDay)));
}

void PatchStatusBar::resizeEvent(QResizeEvent *) { layoutPanels(); }

void PatchStatusBar::layoutPanels()
{
    // Panel 3 is 1000 twips; panel 2 is as wide as its text, at least 800; panel 1 takes the rest,
    // at least 800.
    const int minimum = frmUpdateMe::twips(800);
    const int third = frmUpdateMe::twips(1000);
    const int second = std::max(minimum, m_panels[1]->sizeHint().width());
    const int first = std::max(minimum, width() - second - third);
    m_panels[0]->setGeometry(0, 0, first, height());
    m_panels[1]->setGeometry(first, 0, second, height());
    m_panels[2]->setGeometry(first + second, 0, third, height());
}

frmUpdateMe::frmUpdateMe(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmUpdateMe"));
    setWindowTitle(QStringLiteral("OLBRA Patch"));
    // Compiled in and read straight from its pixel rows: no resource to link and no image plugins
    // to look through at start-up.
    setWindowIcon(QIcon(QPixmap(frmUpdateMeIcon)));
    setFixedSize(twips(6150), twips(3465));
    setModal(false);
    // The controls' own font, which the design's sizes were made for; the two labels set theirs.
    setFont(arial(8.25));
    setAttribute(Qt::WA_QuitOnClose, true);

    // Created in the order of the design, which is also the order of their z-stacking.
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(twipsRect(60, 2880, 6045, 165));
    ProgressBar1->setOrientation(Qt::Horizontal);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    cmdOK = new QPushButton(QStringLiteral("&Apply"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(twipsRect(4920, 600, 1095, 405));
    cmdOK->setToolTip(QStringLiteral("Click to apply the patch"));
    cmdOK->setDefault(true);

    Frame1 = new QGroupBox(QStringLiteral("Progress.. "), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(120, 600, 4275, 1035));
    Frame1->setFocusPolicy(Qt::NoFocus);

    m_check1[1] = new StateCheckBox(QStringLiteral("Applied the Patch"), Frame1);
    m_check1[1]->setGeometry(twipsRect(240, 660, 1935, 225));
    m_check1[0] = new StateCheckBox(QStringLiteral("Connected to OLBRA"), Frame1);
    m_check1[0]->setGeometry(twipsRect(240, 360, 1935, 225));
    for (int index = 0; index < 2; ++index) {
        m_check1[index]->setObjectName(QStringLiteral("Check1"));
        m_check1[index]->setProperty("Index", index);
    }

    Command1 = new QPushButton(QStringLiteral("&Cancel"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twipsRect(4920, 1080, 1095, 405));
    Command1->setToolTip(QStringLiteral("Click to cancel and abort the patch"));
    // Enter presses the button that has the focus, as on any dialog; elsewhere it presses cmdOK.
    Command1->setAutoDefault(true);
    cmdOK->setAutoDefault(true);

    StatusBar = new PatchStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setGeometry(twipsRect(0, 3120, 6150, 345));
    StatusBar->setFocusPolicy(Qt::NoFocus);

    Line1 = new QFrame(this);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setGeometry(twips(120), twips(1740), twips(6180) - twips(120), 1);
    Line1->setFrameStyle(QFrame::NoFrame);
    Line1->setAutoFillBackground(true);
    QPalette grey = Line1->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    Line1->setPalette(grey);

    lblreason = new CaptionLabel(this);
    lblreason->setObjectName(QStringLiteral("lblreason"));
    lblreason->setGeometry(twipsRect(120, 1830, 5925, 975));
    lblreason->setFont(arial(8.25));
    lblreason->setWordWrap(true);
    lblreason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblreason->setTextFormat(Qt::PlainText);

    lblTitle = new CaptionLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(twipsRect(0, 30, 6135, 465));
    lblTitle->setFont(arial(12, true, true));
    lblTitle->setTextFormat(Qt::PlainText);
    lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblTitle->setAutoFillBackground(true);
    QPalette title = lblTitle->palette();
    title.setColor(QPalette::Window, Qt::white);
    title.setColor(QPalette::WindowText, QColor(0, 0, 192));
    lblTitle->setPalette(title);

    // The design's tab order. Labels, the frame and the bars never take the focus; the check
    // boxes do, to be read, but nothing changes them.
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    // Qt links only controls that take the focus, so those are chained in the design's order.
    QWidget *previous = nullptr;
    for (QWidget *control : std::initializer_list<QWidget *>{cmdOK, StatusBar, Command1, lblTitle, Frame1, m_check1[0], m_check1[1],
                                                              lblreason, ProgressBar1}) {
        if (control->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            setTabOrder(previous, control);
        previous = control;
    }

    connect(cmdOK, &QPushButton::clicked, this, [this] { olbra::runGuarded([this] { cmdOK_Click(); }); });
    connect(Command1, &QPushButton::clicked, this, [this] { olbra::runGuarded([this] { Command1_Click(); }); });
}

frmUpdateMe::~frmUpdateMe() = default;

int frmUpdateMe::twips(int value) { return static_cast<int>(std::lround(value / 15.0)); }

void frmUpdateMe::Form_Load()
{
    lblreason->setCaption(modPatch::gPatchReason);
    lblTitle->setCaption(QStringLiteral(" ") + modPatch::gPatchTitle);
    setWindowTitle(QStringLiteral("OLBRA(tm) - Pandexion "));
}

void frmUpdateMe::Show()
{
    if (!m_loaded) {
        Form_Load();
        m_loaded = true;
    }
    show();
    cmdOK->setFocus();
}

bool frmUpdateMe::isLoaded() const { return m_loaded && !isHidden(); }

void frmUpdateMe::setCheck1Value(int index, int value)
{
    if (index < 0 || index > 1 || value < 0 || value > 2)
        throw Failure(olbra::ErrorCode::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    // 0 clear, 1 ticked, 2 greyed.
    static constexpr Qt::CheckState states[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
    m_check1[index]->setCheckState(states[value]);
}

void frmUpdateMe::setStatusPanelText(int panel, const QString &text)
{
    if (panel < 1 || panel > 3)
        throw Failure(olbra::ErrorCode::ItemNotFound, QStringLiteral("Status bar panel %1 does not exist").arg(panel));
    StatusBar->setPanelText(panel, text);
}

QString frmUpdateMe::statusPanelText(int panel) const
{
    if (panel < 1 || panel > 3)
        throw Failure(olbra::ErrorCode::ItemNotFound, QStringLiteral("Status bar panel %1 does not exist").arg(panel));
    return StatusBar->panel(panel)->text();
}

void frmUpdateMe::setProgressBarValue(float value)
{
    // The bar would ignore such a value silently; the program's callers must hear of it.
    if (!(value >= ProgressBar1->minimum() && value <= ProgressBar1->maximum()))
        throw Failure(olbra::ErrorCode::InvalidPropertyValue,
                      QStringLiteral("Invalid property value: %1 is outside the progress range 0 to 100").arg(value));
    ProgressBar1->setValue(static_cast<int>(value));
}

QString frmUpdateMe::reasonCaption() const { return lblreason->caption(); }

void frmUpdateMe::setReasonCaption(const QString &caption) { lblreason->setCaption(caption); }

void frmUpdateMe::keyPressEvent(QKeyEvent *event)
{
    // Esc presses the cancel button, so that it runs Command1's handler rather than only closing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (Command1->isEnabled())
            Command1->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmUpdateMe::closeEvent(QCloseEvent *event)
{
    // While Apply runs, a wait for another program's lock lets the window manager's requests
    // through so that the window keeps painting; closing it then would unload it under the patch.
    if (m_applying) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmUpdateMe::showEvent(QShowEvent *event)
{
    if (!m_centred) {
        skipTaskbar(this);
        offerMoveAndCloseOnly(this);
        centreOnScreen();
    }
    QDialog::showEvent(event);
}

void frmUpdateMe::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window manager's frame is known only once it has framed the window; centre once more then.
    if (!m_centred && frameGeometry() != geometry()) {
        centreOnScreen();
        m_centred = true;
    }
}

void frmUpdateMe::centreOnScreen()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // A window's position is that of its frame.
    const QSize frame = frameGeometry().size();
    move(available.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void frmUpdateMe::Unload()
{
    close();
}

void frmUpdateMe::cmdOK_Click()
{
    if (m_applying)
        return;
    // Apply runs once: its button is off from the start, while the patch may wait for a lock.
    cmdOK->setEnabled(false);
    m_applying = true;
    struct Applying {
        bool &flag;
        ~Applying() { flag = false; }
    } const applying{m_applying};
    modPatch::ApplyPatch();
    Command1->setToolTip(QStringLiteral("Exit Patch"));
    Command1->setText(QStringLiteral("&Exit"));
    // Exit is all there is left to do: Enter presses it.
    Command1->setFocus(Qt::OtherFocusReason);
}

void frmUpdateMe::Command1_Click()
{
    try {
        if (Command1->text() != QLatin1String("&Exit")) {
            Unload();
            return;
        }
        modPatch::gStartAnswer = olbra::MsgBox(BoxKind::Question, QStringLiteral("Would you like to start OLBRA now?"),
                                               QStringLiteral("OLBRA Update"));
        if (modPatch::gStartAnswer == olbra::Answer::Yes)
            olbra::platform().startProgram(QStringLiteral("OLBRA.exe"), olbra::ShowMinimized);
        Unload();
    } catch (const Failure &) {
        olbra::MsgBox(BoxKind::Notice, QStringLiteral("Could not find OLBRA... please select from your Program Files menu"));
        Unload();
    }
}
