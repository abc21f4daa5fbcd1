#include "window/frmUpdateMe.h"

#include "patch/ApplyPatch.h"
#include "patch/PatchState.h"
#include "window/FrameHints.h"
#include "window/Twips.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "frmUpdateMe.xpm"

#include <initializer_list>

using olbra::BoxKind;
using olbra::Failure;
namespace FrameHints = olbra::FrameHints;
namespace Twips = olbra::Twips;

namespace {

QFont arial(qreal points, bool bold = false, bool italic = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

} // namespace

frmUpdateMe::frmUpdateMe(modPatch::PatchState &run, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
    , m_run(run)
{
    setUpWindow();
    // Created in the order of the design, which is also the order of their z-stacking.
    ProgressBar1 = createProgressBar();
    cmdOK = createApplyButton();
    Frame1 = createProgressFrame();
    Command1 = createCancelButton();
    StatusBar = createStatusBar();
    Line1 = createLine();
    lblreason = createReason();
    lblTitle = createTitle();
    setUpTabOrder();
    connectButtons();
}

frmUpdateMe::~frmUpdateMe() = default;

int frmUpdateMe::twips(int value) { return Twips::toPixels(value); }

void frmUpdateMe::setUpWindow()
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
}

QProgressBar *frmUpdateMe::createProgressBar()
{
    auto *bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("ProgressBar1"));
    bar->setGeometry(Twips::rect(60, 2880, 6045, 165));
    bar->setOrientation(Qt::Horizontal);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    // It shows progress only: nothing to do on it.
    bar->setFocusPolicy(Qt::NoFocus);
    return bar;
}

QPushButton *frmUpdateMe::createApplyButton()
{
    auto *button = new QPushButton(QStringLiteral("&Apply"), this);
    button->setObjectName(QStringLiteral("cmdOK"));
    button->setGeometry(Twips::rect(4920, 600, 1095, 405));
    button->setToolTip(QStringLiteral("Click to apply the patch"));
    // Enter presses Apply unless another button has the focus.
    button->setDefault(true);
    button->setAutoDefault(true);
    return button;
}

// The frame holds the two boxes that tell how far the patch has come.
QGroupBox *frmUpdateMe::createProgressFrame()
{
    auto *frame = new QGroupBox(QStringLiteral("Progress.. "), this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(Twips::rect(120, 600, 4275, 1035));
    frame->setFocusPolicy(Qt::NoFocus);
    // The design made element 1 before element 0.
    m_check1[1] = createCheck1(frame, 1, QStringLiteral("Applied the Patch"), Twips::rect(240, 660, 1935, 225));
    m_check1[0] = createCheck1(frame, 0, QStringLiteral("Connected to OLBRA"), Twips::rect(240, 360, 1935, 225));
    return frame;
}

// The elements of the control array Check1 share its name and tell their index.
StateCheckBox *frmUpdateMe::createCheck1(QGroupBox *frame, int index, const QString &caption, const QRect &geometry)
{
    auto *box = new StateCheckBox(caption, frame);
    box->setObjectName(QStringLiteral("Check1"));
    box->setProperty("Index", index);
    box->setGeometry(geometry);
    return box;
}

QPushButton *frmUpdateMe::createCancelButton()
{
    auto *button = new QPushButton(QStringLiteral("&Cancel"), this);
    button->setObjectName(QStringLiteral("Command1"));
    button->setGeometry(Twips::rect(4920, 1080, 1095, 405));
    button->setToolTip(QStringLiteral("Click to cancel and abort the patch"));
    // Enter presses the button that has the focus, as on any dialog.
    button->setAutoDefault(true);
    return button;
}

PatchStatusBar *frmUpdateMe::createStatusBar()
{
    auto *bar = new PatchStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setGeometry(Twips::rect(0, 3120, 6150, 345));
    bar->setFocusPolicy(Qt::NoFocus);
    return bar;
}

// A grey line from (120, 1740) to (6180, 1740) twips, one pixel thick, between the controls and
// the reason.
QFrame *frmUpdateMe::createLine()
{
    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setGeometry(twips(120), twips(1740), twips(6180) - twips(120), 1);
    line->setFrameStyle(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette grey = line->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    line->setPalette(grey);
    return line;
}

// The reason for the patch, to which Apply adds its outcome.
CaptionLabel *frmUpdateMe::createReason()
{
    auto *label = new CaptionLabel(this);
    label->setObjectName(QStringLiteral("lblreason"));
    label->setGeometry(Twips::rect(120, 1830, 5925, 975));
    label->setFont(arial(8.25));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The patch's title in dark blue on a white band across the top.
CaptionLabel *frmUpdateMe::createTitle()
{
    auto *label = new CaptionLabel(this);
    label->setObjectName(QStringLiteral("lblTitle"));
    label->setGeometry(Twips::rect(0, 30, 6135, 465));
    label->setFont(arial(12, true, true));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(true);
    QPalette title = label->palette();
    title.setColor(QPalette::Window, Qt::white);
    title.setColor(QPalette::WindowText, QColor(0, 0, 192));
    label->setPalette(title);
    return label;
}

// The design's tab order. Labels, the frame and the bars never take the focus; the check boxes
// do, to be read, but nothing changes them. Qt links only controls that take the focus, so those
// are chained in the design's order.
void frmUpdateMe::setUpTabOrder()
{
    QWidget *previous = nullptr;
    for (QWidget *control : std::initializer_list<QWidget *>{cmdOK, StatusBar, Command1, lblTitle, Frame1, m_check1[0], m_check1[1],
                                                              lblreason, ProgressBar1}) {
        if (control->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            setTabOrder(previous, control);
        previous = control;
    }
}

// A failure that escapes a handler is reported as the program's uncaught failure. While start-up
// runs, a wait for another program's lock lets events through (the window keeps painting); a press
// that comes then (an assistive technology's, a timer's) runs no handler: the handlers run only
// once start-up has returned.
void frmUpdateMe::connectButtons()
{
    const auto handle = [this](void (frmUpdateMe::*handler)()) {
        return [this, handler] {
            if (!m_run.startingUp)
                olbra::runGuarded(m_run.desktop.end, [this, handler] { (this->*handler)(); });
        };
    };
    connect(cmdOK, &QPushButton::clicked, this, handle(&frmUpdateMe::cmdOK_Click));
    connect(Command1, &QPushButton::clicked, this, handle(&frmUpdateMe::Command1_Click));
}

void frmUpdateMe::Form_Load()
{
    lblreason->setCaption(m_run.gPatchReason);
    lblTitle->setCaption(QStringLiteral(" ") + m_run.gPatchTitle);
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
    // While start-up or Apply runs, a wait for another program's lock lets the window manager's
    // requests through so that the window keeps painting; closing it then would unload it under
    // the routine that waits.
    if (m_run.startingUp || m_apply == ApplyStage::Running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmUpdateMe::showEvent(QShowEvent *event)
{
    if (!m_centred) {
        FrameHints::skipTaskbar(this);
        FrameHints::offerMoveAndCloseOnly(this);
        centreOnScreen();
        // Qt places an unframed window by its client, which stays where it is when the window manager
        // frames it: no move would come to centre the frame by. Placed by its frame's corner instead,
        // the client is moved down under the title bar as the window is framed, and that move does.
        if (QWindow *window = windowHandle())
            window->setFramePosition(pos());
    }
    QDialog::showEvent(event);
}

void frmUpdateMe::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window manager's frame is known only once it has framed the window; centre once more then.
    // The move that centres it comes back here before it returns.
    if (!m_centred && frameGeometry() != geometry()) {
        m_centred = true;
        centreOnScreen();
    }
}

void frmUpdateMe::centreOnScreen()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // A window's position is that of its frame, title bar and borders included; until the window
    // manager has framed it, the frame is the client. The room left over is halved: centring on
    // QRect::center() would leave it a pixel up and left on a screen of even size.
    const QSize frame = frameGeometry().size();
    move(available.x() + (available.width() - frame.width()) / 2, available.y() + (available.height() - frame.height()) / 2);
}

void frmUpdateMe::Unload()
{
    close();
}

void frmUpdateMe::cmdOK_Click()
{
    if (m_apply != ApplyStage::NotRun)
        return;
    // Apply runs once: its button is off from the start, while the patch may wait for a lock.
    cmdOK->setEnabled(false);
    m_apply = ApplyStage::Running;
    // A failure that escapes Apply leaves it not run: Cancel and the close box then end the patch.
    struct NotRunIfEscaped {
        ApplyStage &stage;
        ~NotRunIfEscaped()
        {
            if (stage == ApplyStage::Running)
                stage = ApplyStage::NotRun;
        }
    } const escaped{m_apply};
    m_exit = modPatch::ApplyPatch(m_run).decision.exit;
    m_apply = ApplyStage::Done;
    offerExit();
}

// Once Apply has run, the second button ends the patch and offers to start OLBRA; it is all there
// is left to do, so Enter presses it.
void frmUpdateMe::offerExit()
{
    Command1->setToolTip(QStringLiteral("Exit Patch"));
    Command1->setText(QStringLiteral("&Exit"));
    Command1->setFocus(Qt::OtherFocusReason);
}

void frmUpdateMe::Command1_Click()
{
    try {
        // Before Apply has run to its end the button cancels, whatever its caption reads.
        if (m_apply != ApplyStage::Done) {
            Unload();
            return;
        }
        m_run.gStartAnswer = m_run.desktop.boxes.show(BoxKind::Question, QStringLiteral("Would you like to start OLBRA now?"),
                                                      QStringLiteral("OLBRA Update"));
        if (m_run.gStartAnswer == olbra::Answer::Yes)
            m_run.desktop.starter.startProgram(QStringLiteral("OLBRA.exe"), olbra::ShowMinimized);
        Unload();
    } catch (const Failure &) {
        m_run.desktop.boxes.show(BoxKind::Notice, QStringLiteral("Could not find OLBRA... please select from your Program Files menu"));
        Unload();
    }
}
