#include "support/CaseState.h"
#include "data/DataConnection.h"
#include "support/PatchTexts.h"
#include "desktop/Desktop.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "window/frmUpdateMe.h"
#include "patch/modPatch.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

using olbra::BoxKind;
using olbra::Failure;

namespace {

// The window's client area as designed, in device-independent pixels.
constexpr QSize designedClient(410, 231);

QString today() { return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat); }

// Runs the event loop as the program does once start-up has returned, does the action from inside
// it, and tells whether the loop then ended by itself, as the program ends when its window unloads.
// The guard only keeps a broken build from hanging the run.
bool programEndsAfter(const std::function<void()> &action)
{
    QTimer::singleShot(0, qApp, action);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    return QApplication::exec() == 0;
}

} // namespace

class tst_window : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsSitWhereDesigned_data();
    void controlsSitWhereDesigned();
    void layoutKeepsTheDesign_data();
    void layoutKeepsTheDesign();
    void controlsDoNotOverlap();
    void captionsAndTooltips_data();
    void captionsAndTooltips();
    void fontsOfTheLabels();
    void coloursOfTitleAndLine();
    void fixedNonModalDialogFrame();
    void loadFillsCaptionAndLabels();
    void checkBoxesStartUnticked();
    void iconIsTheTestPanel();
    void focusStartsOnApplyAndFollowsTabOrder_data();
    void focusStartsOnApplyAndFollowsTabOrder();
    void focusedCheckBoxesAreReadNotChanged_data();
    void focusedCheckBoxesAreReadNotChanged();
    void keysPressTheirButtons_data();
    void keysPressTheirButtons();
    void applyLeavesEnterOnExit_data();
    void applyLeavesEnterOnExit();
    void checkBoxesIgnoreTheUser_data();
    void checkBoxesIgnoreTheUser();
    void checkBoxesReadByAssistiveTechnology_data();
    void checkBoxesReadByAssistiveTechnology();
    void statusBarReadByAssistiveTechnology();
    void escBeforeApplyUnloadsTheWindow_data();
    void escBeforeApplyUnloadsTheWindow();
    void escAfterApplyAsksToStartOlbra_data();
    void escAfterApplyAsksToStartOlbra();
    void closeBoxUnloadsWithoutHandler_data();
    void closeBoxUnloadsWithoutHandler();
    void showStatusReplacesOnlyPanelOne();
    void datePanelTurnsOverAtMidnight_data();
    void datePanelTurnsOverAtMidnight();
    void datePanelFollowsClockChanges_data();
    void datePanelFollowsClockChanges();
    void statusPanelWidths_data();
    void statusPanelWidths();
    void setProgressMovesTheBar();
    void setProgressRefusesOutOfRange_data();
    void setProgressRefusesOutOfRange();
    void windowLivesThroughAWaitForALock();
    void nothingRunsWhileStartUpWaitsForALock();

private:
    frmUpdateMe &form();
    /// Runs start-up with the demo database beside the program file: the window as the user sees it.
    frmUpdateMe &startUp();
    /// The fresh window as its load leaves it, before start-up touches anything.
    frmUpdateMe &loadedWindow();
    QWidget *control(const QString &name, int index = -1);
    /// A control named as in the tables, with a control array's index after a colon ("Check1:0").
    QWidget *named(const QString &name);
    bool waitActive(frmUpdateMe &window);
    /// Runs Apply to its end as the user would, by Enter on the Apply button.
    void apply(frmUpdateMe &window);

    QTemporaryDir m_config;
    std::unique_ptr<QTemporaryDir> m_programFolder;
    std::unique_ptr<StandInPlatform> m_desktop;
    CaseState m_state;
    std::unique_ptr<TestDatabase> m_database;
};

void tst_window::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_window::init()
{
    m_programFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_programFolder->isValid());
    m_desktop = std::make_unique<StandInPlatform>();
    m_desktop->programFilePath = m_programFolder->filePath(texts::ProgramName);
    m_state.begin(*m_desktop, [](modPatch::PatchState &run) { return std::make_unique<frmUpdateMe>(run); });
}

void tst_window::cleanup()
{
    m_state.end();
    m_desktop.reset();
    m_database.reset();
    m_programFolder.reset();
}

frmUpdateMe &tst_window::form() { return dynamic_cast<frmUpdateMe &>(m_state->window()); }

frmUpdateMe &tst_window::startUp()
{
    m_database = std::make_unique<TestDatabase>(m_programFolder->filePath(QStringLiteral("OLBRAData.mdb")),
                                                TestDatabase::demoSql());
    modPatch::Main(*m_state);
    if (!m_desktop->boxes.isEmpty())
        qWarning("start-up showed a box: %s", qPrintable(m_desktop->boxes.first().text));
    return form();
}

frmUpdateMe &tst_window::loadedWindow()
{
    form().Show();
    return form();
}

QWidget *tst_window::control(const QString &name, int index)
{
    if (name == QLatin1String("frmUpdateMe"))
        return &form();
    const QList<QWidget *> found = form().findChildren<QWidget *>(name);
    for (QWidget *widget : found)
        if (index < 0 || widget->property("Index").toInt() == index)
            return widget;
    return nullptr;
}

QWidget *tst_window::named(const QString &name)
{
    return control(name.section(u':', 0, 0), name.contains(u':') ? name.section(u':', 1).toInt() : -1);
}

bool tst_window::waitActive(frmUpdateMe &window)
{
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

void tst_window::apply(frmUpdateMe &window)
{
    QSignalSpy applied(window.cmdOK, &QPushButton::clicked);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QTRY_COMPARE(applied.count(), 1);
    QVERIFY(!window.cmdOK->isEnabled());
    QVERIFY(m_desktop->boxes.isEmpty());
}

void tst_window::controlsSitWhereDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<bool>("inside");

    const QString window = QStringLiteral("frmUpdateMe");
    QTest::newRow("client area") << window << -1 << QByteArray("QDialog") << QString() << true;
    QTest::newRow("ProgressBar1") << "ProgressBar1" << -1 << QByteArray("QProgressBar") << window << true;
    QTest::newRow("cmdOK") << "cmdOK" << -1 << QByteArray("QPushButton") << window << true;
    QTest::newRow("Frame1") << "Frame1" << -1 << QByteArray("QGroupBox") << window << true;
    QTest::newRow("Check1(1) in the frame") << "Check1" << 1 << QByteArray("QCheckBox") << "Frame1" << true;
    QTest::newRow("Check1(0) in the frame") << "Check1" << 0 << QByteArray("QCheckBox") << "Frame1" << true;
    QTest::newRow("Command1") << "Command1" << -1 << QByteArray("QPushButton") << window << true;
    QTest::newRow("StatusBar") << "StatusBar" << -1 << QByteArray("QWidget") << window << true;
    // The design draws the line on past the window's right edge.
    QTest::newRow("Line1") << "Line1" << -1 << QByteArray("QFrame") << window << false;
    QTest::newRow("lblreason") << "lblreason" << -1 << QByteArray("QLabel") << window << true;
    QTest::newRow("lblTitle") << "lblTitle" << -1 << QByteArray("QLabel") << window << true;
}

void tst_window::controlsSitWhereDesigned()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(QByteArray, kind);
    QFETCH(QString, container);
    QFETCH(bool, inside);

    startUp();
    QWidget *widget = control(name, index);
    QVERIFY2(widget, qPrintable(name));
    QVERIFY2(widget->inherits(kind.constData()), widget->metaObject()->className());
    QVERIFY(!widget->geometry().isEmpty());
    if (container.isEmpty()) {
        QCOMPARE(widget->size(), designedClient);
        return;
    }
    QWidget *holder = control(container);
    QCOMPARE(widget->parentWidget(), holder);
    QCOMPARE(holder->rect().contains(widget->geometry()), inside);
    if (auto *frame = qobject_cast<QGroupBox *>(holder))
        // Below the frame's caption, which is drawn on its top edge.
        QVERIFY2(widget->y() > frame->fontMetrics().height(), qPrintable(QString::number(widget->y())));
}

// Where the controls sit, told by what the design means rather than by its numbers: the title
// band on top, the progress frame beside the two buttons, the line under them, then the reason,
// the progress bar and the status bar along the bottom edge.
void tst_window::layoutKeepsTheDesign_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("relation");
    QTest::addColumn<QString>("second");

    const auto row = [](const char *first, const char *relation, const char *second) {
        QTest::addRow("%s %s %s", first, relation, second) << QString::fromLatin1(first) << QString::fromLatin1(relation)
                                                          << QString::fromLatin1(second);
    };
    row("lblTitle", "from the left edge of", "frmUpdateMe");
    row("lblTitle", "to the right edge of", "frmUpdateMe");
    row("lblTitle", "above", "Frame1");
    row("lblTitle", "above", "cmdOK");
    row("Frame1", "top-aligned with", "cmdOK");
    row("Frame1", "left of", "cmdOK");
    row("Frame1", "left of", "Command1");
    row("cmdOK", "above", "Command1");
    row("cmdOK", "left-aligned with", "Command1");
    row("cmdOK", "as large as", "Command1");
    row("Check1:0", "above", "Check1:1");
    row("Check1:0", "left-aligned with", "Check1:1");
    row("Check1:0", "as large as", "Check1:1");
    row("Frame1", "above", "Line1");
    row("Command1", "above", "Line1");
    row("Line1", "left-aligned with", "Frame1");
    row("Line1", "to the right edge of", "frmUpdateMe");
    row("Line1", "above", "lblreason");
    row("lblreason", "left-aligned with", "Frame1");
    row("lblreason", "above", "ProgressBar1");
    row("ProgressBar1", "above", "StatusBar");
    row("StatusBar", "from the left edge of", "frmUpdateMe");
    row("StatusBar", "to the right edge of", "frmUpdateMe");
    row("StatusBar", "on the bottom edge of", "frmUpdateMe");
}

void tst_window::layoutKeepsTheDesign()
{
    QFETCH(QString, first);
    QFETCH(QString, relation);
    QFETCH(QString, second);

    frmUpdateMe &window = startUp();
    // Both in the window's coordinates, the window itself as its client area.
    const auto place = [&window, this](const QString &name) {
        QWidget *widget = named(name);
        if (!widget)
            qFatal("no control %s", qPrintable(name));
        return widget == &window ? window.rect() : QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    };
    const QRect a = place(first);
    const QRect b = place(second);
    const QString both = QStringLiteral("%1,%2 %3x%4 / %5,%6 %7x%8")
                             .arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height())
                             .arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height());

    bool holds = false;
    if (relation == QLatin1String("above"))
        holds = a.bottom() < b.top();
    else if (relation == QLatin1String("left of"))
        holds = a.right() < b.left();
    else if (relation == QLatin1String("top-aligned with"))
        holds = a.top() == b.top();
    else if (relation == QLatin1String("left-aligned with"))
        holds = a.left() == b.left();
    else if (relation == QLatin1String("as large as"))
        holds = a.size() == b.size();
    else if (relation == QLatin1String("from the left edge of"))
        holds = a.left() == b.left();
    // To the edge, but for the pixel that the design's twips may round away.
    else if (relation == QLatin1String("to the right edge of"))
        holds = a.right() >= b.right() - 1;
    else if (relation == QLatin1String("on the bottom edge of"))
        holds = a.bottom() == b.bottom();
    else
        QFAIL(qPrintable(QStringLiteral("unknown relation ") + relation));
    QVERIFY2(holds, qPrintable(both));
}

// No control hides part of another: each of the window's own, and the two check boxes in their
// frame.
void tst_window::controlsDoNotOverlap()
{
    frmUpdateMe &window = startUp();
    const QList<QWidget *> own{window.ProgressBar1, window.cmdOK,  window.Frame1,    window.Command1,
                               window.StatusBar,    window.Line1, window.lblreason, window.lblTitle};
    for (qsizetype one = 0; one < own.size(); ++one) {
        QCOMPARE(own[one]->parentWidget(), &window);
        for (qsizetype other = one + 1; other < own.size(); ++other)
            QVERIFY2(!own[one]->geometry().intersects(own[other]->geometry()),
                     qPrintable(own[one]->objectName() + QStringLiteral(" / ") + own[other]->objectName()));
    }
    QVERIFY(!window.Check1(0)->geometry().intersects(window.Check1(1)->geometry()));
}

void tst_window::captionsAndTooltips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("cmdOK") << "cmdOK" << -1 << "&Apply" << "Click to apply the patch";
    QTest::newRow("Command1") << "Command1" << -1 << "&Cancel" << "Click to cancel and abort the patch";
    QTest::newRow("Frame1") << "Frame1" << -1 << "Progress.. " << QString();
    QTest::newRow("Check1(0)") << "Check1" << 0 << "Connected to OLBRA" << QString();
    QTest::newRow("Check1(1)") << "Check1" << 1 << "Applied the Patch" << QString();
}

void tst_window::captionsAndTooltips()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(QString, toolTip);

    loadedWindow();
    QWidget *widget = control(name, index);
    QVERIFY(widget);
    if (auto *frame = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(frame->title(), caption);
    else
        QCOMPARE(qobject_cast<QAbstractButton *>(widget)->text(), caption);
    QCOMPARE(widget->toolTip(), toolTip);
}

void tst_window::fontsOfTheLabels()
{
    frmUpdateMe &window = startUp();
    const QFont reason = window.lblreason->font();
    QCOMPARE(reason.family(), QStringLiteral("Arial"));
    QCOMPARE(reason.pointSizeF(), 8.25);
    QVERIFY(!reason.bold());
    QVERIFY(!reason.italic());

    const QFont title = window.lblTitle->font();
    QCOMPARE(title.family(), QStringLiteral("Arial"));
    QCOMPARE(title.pointSizeF(), 12.0);
    QVERIFY(title.bold());
    QVERIFY(title.italic());

    // Arial itself or its metric twin: the labels' texts wrap as designed only in one of them.
    const QStringList arialOrTwin{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
    QVERIFY2(arialOrTwin.contains(QFontInfo(reason).family()), qPrintable(QFontInfo(reason).family()));
    QVERIFY2(arialOrTwin.contains(QFontInfo(title).family()), qPrintable(QFontInfo(title).family()));
}

void tst_window::coloursOfTitleAndLine()
{
    frmUpdateMe &window = startUp();
    const QColor darkBlue(0, 0, 192);
    const QColor grey(128, 128, 128);

    // What is drawn, not only what is asked: the band is white and the title's strokes dark blue.
    const QImage title = window.lblTitle->grab().toImage();
    const qreal ratio = title.devicePixelRatio();
    QCOMPARE(title.pixelColor(int((window.lblTitle->width() - 3) * ratio), int((window.lblTitle->height() - 3) * ratio)),
             QColor(Qt::white));
    bool titleInDarkBlue = false;
    QSet<QRgb> others;
    for (int y = 0; y < title.height(); ++y)
        for (int x = 0; x < title.width(); ++x) {
            const QColor pixel = title.pixelColor(x, y);
            if (pixel == darkBlue)
                titleInDarkBlue = true;
            // Anti-aliased edges lie between the two colours: no red or green in them.
            else if (pixel != QColor(Qt::white) && (pixel.red() != pixel.green() || pixel.blue() < pixel.red()))
                others.insert(pixel.rgb());
        }
    QVERIFY(titleInDarkBlue);
    QVERIFY2(others.isEmpty(), qPrintable(others.isEmpty() ? QString() : QColor(*others.begin()).name()));

    const QImage line = window.Line1->grab().toImage();
    QVERIFY(!line.isNull());
    for (int x : {0, line.width() / 2, line.width() - 1})
        QCOMPARE(line.pixelColor(x, 0), grey);
}

void tst_window::fixedNonModalDialogFrame()
{
    frmUpdateMe &window = startUp();
    QVERIFY(window.isVisible());
    QCOMPARE(window.size(), designedClient);
    QCOMPARE(window.minimumSize(), designedClient);
    QCOMPARE(window.maximumSize(), designedClient);

    const Qt::WindowFlags flags = window.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(window.parentWidget(), nullptr);

    // Start-up went on while it was on screen: nothing waits on it.
    QVERIFY(!window.isModal());
    QCOMPARE(window.windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void tst_window::loadFillsCaptionAndLabels()
{
    frmUpdateMe &window = startUp();
    QCOMPARE(window.windowTitle(), QStringLiteral("OLBRA(tm) - Pandexion "));
    QCOMPARE(window.lblTitle->caption(), QStringLiteral(" OLBRA Patch NH 0108"));
    QCOMPARE(window.lblTitle->text(), QStringLiteral(" OLBRA Patch NH 0108"));

    // The caption keeps the reason to the character; the label shows the CR LF as a line break.
    QCOMPARE(window.lblreason->caption(), (*m_state).gPatchReason);
    QCOMPARE(window.reasonCaption(), (*m_state).gPatchReason);
    QVERIFY(window.lblreason->caption().endsWith(QStringLiteral("strains. \r\n")));
    QVERIFY(!window.lblreason->text().contains(QLatin1Char('\r')));
    QVERIFY(window.lblreason->text().endsWith(QStringLiteral("strains. \n")));
    QVERIFY(window.lblreason->wordWrap());
}

void tst_window::checkBoxesStartUnticked()
{
    frmUpdateMe &window = loadedWindow();
    QCheckBox *connected = window.Check1(0);
    QCheckBox *applied = window.Check1(1);
    QCOMPARE(connected->text(), QStringLiteral("Connected to OLBRA"));
    QCOMPARE(applied->text(), QStringLiteral("Applied the Patch"));
    QCOMPARE(connected->checkState(), Qt::Unchecked);
    QCOMPARE(applied->checkState(), Qt::Unchecked);
    QVERIFY(connected->geometry().bottom() < applied->geometry().top());
    QCOMPARE(connected->objectName(), QStringLiteral("Check1"));
    QCOMPARE(applied->objectName(), QStringLiteral("Check1"));

    // Ticking through the program's own request is the ticked look, not the greyed one.
    window.setCheck1Value(0, 1);
    QCOMPARE(connected->checkState(), Qt::Checked);
    QCOMPARE(applied->checkState(), Qt::Unchecked);
}

void tst_window::iconIsTheTestPanel()
{
    frmUpdateMe &window = loadedWindow();
    const QIcon icon = window.windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    const QImage picture = icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(picture.size(), QSize(32, 32));

    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            colours.insert(picture.pixel(x, y));
    QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));

    // Along a row through the wells: ten white runs. Along a row through the cells: the colours in
    // order, each run one cell.
    auto runs = [&picture](int y) {
        QList<QColor> found;
        QColor previous;
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (pixel != previous)
                found.append(pixel);
            previous = pixel;
        }
        return found;
    };
    int wellRow = -1;
    int cellRow = -1;
    for (int y = 0; y < picture.height(); ++y) {
        const QList<QColor> row = runs(y);
        if (wellRow < 0 && row.count(QColor(Qt::white)) == 10)
            wellRow = y;
        if (cellRow < 0 && row.contains(QColor(Qt::yellow)))
            cellRow = y;
    }
    QVERIFY2(wellRow >= 0, "no row with ten white wells");
    QVERIFY2(cellRow > wellRow, "the coloured cells are not below the wells");
    QList<QColor> cells;
    for (const QColor &colour : runs(cellRow))
        if (colour == QColor(Qt::yellow) || colour == QColor(Qt::red) || colour == QColor(128, 0, 0))
            cells.append(colour);
    const QList<QColor> expected{Qt::yellow, Qt::yellow, Qt::yellow, Qt::yellow, Qt::yellow,
                                 Qt::red,    Qt::red,    Qt::red,    Qt::red,    QColor(128, 0, 0)};
    QCOMPARE(cells, expected);
    // The tray's frame is black.
    QCOMPARE(picture.pixelColor(0, wellRow), QColor(Qt::black));
}

void tst_window::focusStartsOnApplyAndFollowsTabOrder_data()
{
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("order");

    // The controls by name, with the index of a control array after a colon.
    QTest::newRow("before Apply") << false << "cmdOK" << QStringList{"Command1", "Check1:0", "Check1:1", "cmdOK"};
    // Apply is off by then, so Tab passes it by.
    QTest::newRow("after Apply") << true << "Command1" << QStringList{"Check1:0", "Check1:1", "Command1"};
}

void tst_window::focusStartsOnApplyAndFollowsTabOrder()
{
    QFETCH(bool, applied);
    QFETCH(QString, first);
    QFETCH(QStringList, order);

    frmUpdateMe &window = startUp();
    QVERIFY(waitActive(window));
    QCOMPARE(QApplication::focusWidget(), window.cmdOK);
    QVERIFY(window.cmdOK->isDefault());
    if (applied)
        apply(window);
    QCOMPARE(QApplication::focusWidget(), named(first));

    for (const QString &next : std::as_const(order)) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), named(next));
    }
    // Back the same way: Shift+Tab from where Tab came round to.
    for (auto previous = order.crbegin() + 1; previous != order.crend(); ++previous) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), named(*previous));
    }
    QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), named(order.last()));

    // The rest show state only and never take the focus; the check boxes take it from Tab alone,
    // never from a click.
    for (QWidget *never : std::initializer_list<QWidget *>{window.lblTitle, window.Frame1, window.lblreason, window.ProgressBar1,
                                                            window.Line1, window.StatusBar})
        QCOMPARE(never->focusPolicy(), Qt::NoFocus);
    for (int index : {0, 1})
        QCOMPARE(window.Check1(index)->focusPolicy(), Qt::TabFocus);
}

void tst_window::focusedCheckBoxesAreReadNotChanged_data()
{
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed");

    for (bool applied : {false, true})
        for (int index : {0, 1}) {
            const char *when = applied ? "after Apply" : "before Apply";
            QTest::addRow("Space on Check1(%d), %s", index, when) << applied << index << int(Qt::Key_Space) << QString();
            // Enter goes to the default button, Apply; once Apply is off, to nothing.
            QTest::addRow("Enter on Check1(%d), %s", index, when)
                << applied << index << int(Qt::Key_Return) << (applied ? QString() : QStringLiteral("cmdOK"));
        }
}

void tst_window::focusedCheckBoxesAreReadNotChanged()
{
    QFETCH(bool, applied);
    QFETCH(int, index);
    QFETCH(int, key);
    QFETCH(QString, pressed);

    frmUpdateMe &window = startUp();
    QVERIFY(waitActive(window));
    if (applied)
        apply(window);
    QCheckBox *box = window.Check1(index);
    const QImage unfocused = box->grab().toImage();
    // From Apply (before) or Exit (after), Tab reaches Check1(0) first.
    const int tabs = (applied ? 1 : 2) + index;
    for (int tab = 0; tab < tabs; ++tab)
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box);
    // The focus shows on the box, as on any control.
    QVERIFY(box->grab().toImage() != unfocused);

    // Assistive technology reads the focused box: its name and its state, the one the program set.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), box->text());
    QAccessible::State state = accessible->state();
    QVERIFY(state.focusable);
    QVERIFY(state.focused);
    QVERIFY(state.readOnly);
    QCOMPARE(bool(state.checked), box->checkState() == Qt::Checked);

    const Qt::CheckState before = box->checkState();
    QSignalSpy changed(box, &QCheckBox::stateChanged);
    QSignalSpy boxPressed(box, &QCheckBox::pressed);
    QSignalSpy boxClicked(box, &QCheckBox::clicked);
    QSignalSpy applyClicked(window.cmdOK, &QPushButton::clicked);
    QSignalSpy cancelClicked(window.Command1, &QPushButton::clicked);
    QTest::keyPress(window.windowHandle(), Qt::Key(key));
    // Held down, it does not even look pressed.
    QVERIFY(!box->isDown());
    QTest::keyRelease(window.windowHandle(), Qt::Key(key));
    QCoreApplication::processEvents();

    // The key itself pressed nothing on the box.
    QCOMPARE(boxPressed.count(), 0);
    QCOMPARE(boxClicked.count(), 0);
    QCOMPARE(applyClicked.count(), pressed == QLatin1String("cmdOK") ? 1 : 0);
    QCOMPARE(cancelClicked.count(), 0);
    QVERIFY(m_state->windowIsLoaded());
    QVERIFY(m_desktop->boxes.isEmpty());
    if (pressed.isEmpty()) {
        QCOMPARE(box->checkState(), before);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(QApplication::focusWidget(), box);
        QCOMPARE(window.cmdOK->isEnabled(), !applied);
    } else {
        // Apply ran to its end: the program ticked both boxes, and the focus is on Exit.
        QCOMPARE(window.Check1(0)->checkState(), Qt::Checked);
        QCOMPARE(window.Check1(1)->checkState(), Qt::Checked);
        QCOMPARE(window.Command1->text(), QStringLiteral("&Exit"));
        QCOMPARE(QApplication::focusWidget(), window.Command1);
    }
}

void tst_window::keysPressTheirButtons_data()
{
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("pressed");

    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers alt(Qt::AltModifier);
    QTest::newRow("Enter") << false << 0 << int(Qt::Key_Return) << none << "cmdOK";
    QTest::newRow("Enter of the keypad") << false << 0 << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "cmdOK";
    QTest::newRow("Enter on cmdOK again after Tab around") << false << 4 << int(Qt::Key_Return) << none << "cmdOK";
    // As on any dialog: Enter presses the button that has the focus, not the default one.
    QTest::newRow("Enter on Command1: Command1") << false << 1 << int(Qt::Key_Return) << none << "Command1";
    // On a check box, which is no button, Enter presses the default one.
    QTest::newRow("Enter on Check1(0): cmdOK") << false << 2 << int(Qt::Key_Return) << none << "cmdOK";
    QTest::newRow("Enter on Check1(1): cmdOK") << false << 3 << int(Qt::Key_Return) << none << "cmdOK";
    QTest::newRow("Esc") << false << 0 << int(Qt::Key_Escape) << none << "Command1";
    QTest::newRow("Esc on Command1") << false << 1 << int(Qt::Key_Escape) << none << "Command1";
    QTest::newRow("Esc on Check1(0)") << false << 2 << int(Qt::Key_Escape) << none << "Command1";
    QTest::newRow("Alt+C on Check1(1)") << false << 3 << int(Qt::Key_C) << alt << "Command1";
    QTest::newRow("Alt+A") << false << 0 << int(Qt::Key_A) << alt << "cmdOK";
    QTest::newRow("Alt+C") << false << 0 << int(Qt::Key_C) << alt << "Command1";
    QTest::newRow("Alt+E once it reads Exit") << true << 0 << int(Qt::Key_E) << alt << "Command1";
    QTest::newRow("Esc once it reads Exit") << true << 0 << int(Qt::Key_Escape) << none << "Command1";
}

void tst_window::keysPressTheirButtons()
{
    QFETCH(bool, finished);
    QFETCH(int, tabs);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, pressed);

    frmUpdateMe &window = startUp();
    QVERIFY(waitActive(window));
    if (finished)
        apply(window);
    for (int tab = 0; tab < tabs; ++tab)
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QSignalSpy apply(window.cmdOK, &QPushButton::clicked);
    QSignalSpy cancel(window.Command1, &QPushButton::clicked);
    QSignalSpy &expected = pressed == QLatin1String("cmdOK") ? apply : cancel;
    QSignalSpy &other = pressed == QLatin1String("cmdOK") ? cancel : apply;

    QTest::keyClick(window.windowHandle(), Qt::Key(key), modifiers);

    // An access key presses its button the way the mouse does, so the click comes a moment later.
    QTRY_COMPARE(expected.count(), 1);
    QCOMPARE(other.count(), 0);
    if (pressed == QLatin1String("cmdOK")) {
        // The Apply handler ran to its end, and left the focus on Exit.
        QVERIFY(!window.cmdOK->isEnabled());
        QCOMPARE(window.Command1->text(), QStringLiteral("&Exit"));
        QVERIFY(m_state->windowIsLoaded());
        QCOMPARE(QApplication::focusWidget(), window.Command1);
    } else {
        QVERIFY(!m_state->windowIsLoaded());
    }
    QVERIFY(m_desktop->uncaught.isEmpty());
}

void tst_window::applyLeavesEnterOnExit_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("Enter") << "Enter";
    QTest::newRow("Alt+A") << "Alt+A";
    QTest::newRow("mouse") << "mouse";
    // Apply pressed while Cancel had the focus: the focus stays where Enter finds Exit.
    QTest::newRow("Alt+A with the focus on Cancel") << "Tab, Alt+A";
}

void tst_window::applyLeavesEnterOnExit()
{
    QFETCH(QString, how);

    frmUpdateMe &window = startUp();
    QVERIFY(waitActive(window));
    QSignalSpy apply(window.cmdOK, &QPushButton::clicked);
    if (how == QLatin1String("Enter")) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    } else if (how == QLatin1String("mouse")) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, window.cmdOK->geometry().center());
    } else {
        if (how.startsWith(QLatin1String("Tab")))
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::AltModifier);
    }
    QTRY_COMPARE(apply.count(), 1);
    QCOMPARE(window.Command1->text(), QStringLiteral("&Exit"));
    QVERIFY(!window.cmdOK->isEnabled());
    QCOMPARE(QApplication::focusWidget(), window.Command1);
    QVERIFY(m_desktop->boxes.isEmpty());

    // Enter now presses Exit, which asks whether to start OLBRA.
    m_desktop->questionAnswers = {olbra::Answer::No};
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);

    QCOMPARE(m_desktop->boxes.size(), 1);
    QCOMPARE(m_desktop->boxes[0].kind, BoxKind::Question);
    QCOMPARE(m_desktop->boxes[0].text, texts::StartQuestion);
    QCOMPARE((*m_state).gStartAnswer, olbra::Answer::No);
    QVERIFY(m_desktop->starts.isEmpty());
    QVERIFY(!m_state->windowIsLoaded());
    QVERIFY(m_desktop->uncaught.isEmpty());
}

void tst_window::checkBoxesIgnoreTheUser_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("how");

    for (int index : {0, 1})
        for (bool ticked : {false, true})
            for (const char *how : {"click", "Space", "assistive actions"})
                QTest::addRow("Check1(%d) %s, %s", index, ticked ? "ticked" : "clear", how) << index << ticked << QString::fromLatin1(how);
}

void tst_window::checkBoxesIgnoreTheUser()
{
    QFETCH(int, index);
    QFETCH(bool, ticked);
    QFETCH(QString, how);

    frmUpdateMe &window = startUp();
    QVERIFY(waitActive(window));
    window.setCheck1Value(index, ticked ? 1 : 0);
    QCheckBox *box = window.Check1(index);
    const Qt::CheckState before = box->checkState();
    QSignalSpy changed(box, &QCheckBox::stateChanged);
    QSignalSpy apply(window.cmdOK, &QPushButton::clicked);
    QSignalSpy cancel(window.Command1, &QPushButton::clicked);

    if (how == QLatin1String("click")) {
        // On the box itself, where a click would tick an ordinary one; through the window, as the
        // mouse does.
        QStyleOptionButton option;
        option.initFrom(box);
        const QPoint onTheBox = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, box->mapTo(&window, onTheBox));
        // Nor does the click take the focus from Apply: Enter still presses it.
        QCOMPARE(QApplication::focusWidget(), window.cmdOK);
    } else if (how == QLatin1String("Space")) {
        // Straight to the box, whether or not it has the focus.
        QTest::keyClick(box, Qt::Key_Space);
    } else {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
        QVERIFY(accessible);
        QAccessibleActionInterface *actions = accessible->actionInterface();
        QVERIFY(actions);
        // Whatever it offers, and the toggle that check boxes commonly offer.
        QStringList names = actions->actionNames();
        names << QAccessibleActionInterface::toggleAction();
        for (const QString &name : std::as_const(names))
            actions->doAction(name);
    }
    QCoreApplication::processEvents();

    QCOMPARE(box->checkState(), before);
    QCOMPARE(changed.count(), 0);
    // Not greyed out: it shows state, it is not switched off.
    QVERIFY(box->isEnabled());
    // Nothing else was pressed instead.
    QCOMPARE(apply.count(), 0);
    QCOMPARE(cancel.count(), 0);
    QVERIFY(m_state->windowIsLoaded());
    // The program itself still ticks it.
    window.setCheck1Value(index, ticked ? 0 : 1);
    QCOMPARE(box->checkState(), ticked ? Qt::Unchecked : Qt::Checked);
}

void tst_window::checkBoxesReadByAssistiveTechnology_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");

    const QStringList names{QStringLiteral("Connected to OLBRA"), QStringLiteral("Applied the Patch")};
    for (int index : {0, 1})
        for (int value : {0, 1, 2})
            QTest::addRow("Check1(%d) = %d", index, value) << index << value << names[index];
}

void tst_window::checkBoxesReadByAssistiveTechnology()
{
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(QString, name);

    frmUpdateMe &window = loadedWindow();
    window.setCheck1Value(index, value);
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(window.Check1(index));
    QVERIFY(box);
    QCOMPARE(box->role(), QAccessible::CheckBox);
    QCOMPARE(box->text(QAccessible::Name), name);
    const QAccessible::State state = box->state();
    QVERIFY(state.checkable);
    QCOMPARE(bool(state.checked), value == 1);
    QCOMPARE(bool(state.checkStateMixed), value == 2);
    QVERIFY(!state.disabled);
    // Told that it cannot be changed, and offered no action that would change it.
    QVERIFY(state.readOnly);
    QAccessibleActionInterface *actions = box->actionInterface();
    if (actions) {
        const QStringList offered = actions->actionNames();
        QVERIFY2(!offered.contains(QAccessibleActionInterface::toggleAction()), qPrintable(offered.join(u',')));
        QVERIFY2(!offered.contains(QAccessibleActionInterface::pressAction()), qPrintable(offered.join(u',')));
    }
    // The frame holds it, as on the screen.
    QVERIFY(box->parent());
    QCOMPARE(box->parent()->object(), window.Frame1);
}

void tst_window::statusBarReadByAssistiveTechnology()
{
    frmUpdateMe &window = startUp();
    const QDate day(2008, 1, 18);
    window.StatusBar->setClock([day] { return QDateTime(day, QTime(12, 0)); });

    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(window.StatusBar);
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::StatusBar);
    QVERIFY(!bar->state().focusable);
    QCOMPARE(bar->parent()->object(), &window);

    const QStringList panelTexts{texts::ReadyStatus, QStringLiteral("Ver: 1.0.76 "),
                                 QLocale::system().toString(day, QLocale::ShortFormat)};
    QCOMPARE(bar->childCount(), 3);
    for (int panel = 0; panel < 3; ++panel) {
        QAccessibleInterface *child = bar->child(panel);
        QVERIFY(child);
        QCOMPARE(child->object(), window.StatusBar->panel(panel + 1));
        QCOMPARE(child->text(QAccessible::Name), panelTexts[panel]);
        QCOMPARE(bar->indexOfChild(child), panel);
    }

    // A new status reads at once.
    modPatch::ShowStatus(*m_state, texts::DoneStatus);
    QCOMPARE(bar->child(0)->text(QAccessible::Name), texts::DoneStatus);
    QCOMPARE(bar->child(1)->text(QAccessible::Name), panelTexts[1]);
}

void tst_window::escBeforeApplyUnloadsTheWindow_data()
{
    QTest::addColumn<QString>("caption");

    QTest::newRow("as designed") << QString();
    // Whether Apply has run is the window's to know; a caption does not tell it.
    QTest::newRow("a caption reading Exit") << QStringLiteral("&Exit");
}

void tst_window::escBeforeApplyUnloadsTheWindow()
{
    QFETCH(QString, caption);

    frmUpdateMe &window = startUp();
    if (!caption.isEmpty())
        window.Command1->setText(caption);
    QVERIFY(waitActive(window));

    QVERIFY(programEndsAfter([&window] { QTest::keyClick(window.windowHandle(), Qt::Key_Escape); }));

    QVERIFY(window.isHidden());
    QVERIFY(!m_state->windowIsLoaded());
    QVERIFY(m_desktop->boxes.isEmpty());
    QVERIFY(m_desktop->starts.isEmpty());
    QCOMPARE((*m_state).gStartAnswer, std::int16_t(0));
}

void tst_window::escAfterApplyAsksToStartOlbra_data()
{
    QTest::addColumn<std::int16_t>("answer");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("caption");

    QTest::newRow("Yes starts OLBRA") << olbra::Answer::Yes << true << QString();
    QTest::newRow("No starts nothing") << olbra::Answer::No << false << QString();
    // Apply has run, whatever the caption reads.
    QTest::newRow("Yes, the caption reading Cancel") << olbra::Answer::Yes << true << QStringLiteral("&Cancel");
}

void tst_window::escAfterApplyAsksToStartOlbra()
{
    QFETCH(std::int16_t, answer);
    QFETCH(bool, started);
    QFETCH(QString, caption);

    frmUpdateMe &window = startUp();
    QVERIFY(waitActive(window));
    apply(window);
    QCOMPARE(window.Command1->text(), QStringLiteral("&Exit"));
    if (!caption.isEmpty())
        window.Command1->setText(caption);
    m_desktop->questionAnswers = {answer};

    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);

    QCOMPARE(m_desktop->boxes.size(), 1);
    QCOMPARE(m_desktop->boxes[0].kind, BoxKind::Question);
    QCOMPARE(m_desktop->boxes[0].title, texts::StartQuestionTitle);
    QCOMPARE(m_desktop->boxes[0].text, texts::StartQuestion);
    QCOMPARE((*m_state).gStartAnswer, answer);
    QCOMPARE(m_desktop->starts.size(), started ? 1 : 0);
    if (started) {
        QCOMPARE(m_desktop->starts[0].name, texts::MainProgram);
        QCOMPARE(m_desktop->starts[0].showState, olbra::ShowMinimized);
    }
    QVERIFY(!m_state->windowIsLoaded());
}

void tst_window::closeBoxUnloadsWithoutHandler_data()
{
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QString>("how");

    for (bool finished : {false, true}) {
        const char *state = finished ? "after Apply" : "before Apply";
        QTest::addRow("close box, %s", state) << finished << "window system";
        QTest::addRow("close(), %s", state) << finished << "close";
        QTest::addRow("close event, %s", state) << finished << "event";
    }
}

void tst_window::closeBoxUnloadsWithoutHandler()
{
    QFETCH(bool, finished);
    QFETCH(QString, how);

    frmUpdateMe &window = startUp();
    QVERIFY(waitActive(window));
    if (finished)
        apply(window);
    QSignalSpy cancel(window.Command1, &QPushButton::clicked);

    if (how == QLatin1String("window system")) {
        QVERIFY(programEndsAfter([&window] { window.windowHandle()->close(); }));
    } else if (how == QLatin1String("close")) {
        QVERIFY(programEndsAfter([&window] { window.close(); }));
    } else {
        QCloseEvent event;
        QCoreApplication::sendEvent(&window, &event);
        QVERIFY(event.isAccepted());
    }

    QVERIFY(window.isHidden());
    QVERIFY(!m_state->windowIsLoaded());
    QCOMPARE(cancel.count(), 0);
    QVERIFY(m_desktop->boxes.isEmpty());
    QVERIFY(m_desktop->starts.isEmpty());
    QCOMPARE((*m_state).gStartAnswer, std::int16_t(0));
    QCOMPARE(m_desktop->endCount, 0);
}

void tst_window::showStatusReplacesOnlyPanelOne()
{
    frmUpdateMe &window = startUp();
    const QString date = window.statusPanelText(3);
    const QString version = window.statusPanelText(2);
    QCOMPARE(version, QStringLiteral("Ver: 1.0.76 "));
    QCOMPARE(window.statusPanelText(1), texts::ReadyStatus);

    modPatch::ShowStatus(*m_state, texts::HistoryStatus);
    modPatch::ShowStatus(*m_state, texts::DoneStatus);

    QCOMPARE(window.StatusBar->panel(1)->text(), texts::DoneStatus);
    QCOMPARE(window.StatusBar->panel(2)->text(), version);
    QCOMPARE(window.StatusBar->panel(3)->text(), date);

    // Today in the system's short format; a run across midnight may see either day.
    const QString after = today();
    QVERIFY2(date == after || date == QLocale::system().toString(QDate::currentDate().addDays(-1), QLocale::ShortFormat),
             qPrintable(date + QStringLiteral(" / ") + after));
}

void tst_window::datePanelTurnsOverAtMidnight_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("untilNextDay");
    QTest::addColumn<QDate>("nextDay");
    QTest::addColumn<qint64>("nextDayLasts");

    constexpr qint64 hour = 3600 * 1000;
    const QDate day(2008, 1, 18);
    QTest::newRow("a second before midnight") << QDateTime(day, QTime(23, 59, 59)) << qint64(1000) << day.addDays(1) << 24 * hour;
    QTest::newRow("at noon") << QDateTime(day, QTime(12, 0)) << 12 * hour << day.addDays(1) << 24 * hour;
    QTest::newRow("a year's last half second, in UTC")
        << QDateTime(QDate(2007, 12, 31), QTime(23, 59, 59, 500), Qt::UTC) << qint64(500) << QDate(2008, 1, 1) << 24 * hour;
    // Summer time began there at midnight: the day started at one o'clock, one second later, and
    // lasted 23 hours.
    QTest::newRow("where summer time skips midnight")
        << QDateTime(QDate(2018, 11, 3), QTime(23, 59, 59), QTimeZone("America/Sao_Paulo")) << qint64(1000) << QDate(2018, 11, 4)
        << 23 * hour;
}

void tst_window::datePanelTurnsOverAtMidnight()
{
    QFETCH(QDateTime, now);
    QFETCH(qint64, untilNextDay);
    QFETCH(QDate, nextDay);
    QFETCH(qint64, nextDayLasts);
    if (!now.isValid())
        QSKIP("the time zone is not known on this system");

    frmUpdateMe &window = loadedWindow();
    const QDateTime start = now;
    window.StatusBar->setClock([&now] { return now; });
    const auto shown = [](const QDate &date) { return QLocale::system().toString(date, QLocale::ShortFormat); };
    QCOMPARE(window.statusPanelText(3), shown(start.date()));
    // The timer stands in for the time that passes: the clock is moved, then the timer wakes.
    QTimer *midnight = window.StatusBar->midnightTimer();
    QVERIFY(midnight->isActive());
    QVERIFY(midnight->isSingleShot());
    QCOMPARE(midnight->interval(), untilNextDay);

    // Woken a moment early, it shows the same day and waits for the rest.
    now = start.addMSecs(untilNextDay - 10);
    QVERIFY(QMetaObject::invokeMethod(midnight, "timeout"));
    QCOMPARE(window.statusPanelText(3), shown(start.date()));
    QVERIFY(midnight->isActive());
    QCOMPARE(midnight->interval(), 10);

    // On time, the new day, and a wait for the one after.
    now = start.addMSecs(untilNextDay);
    QVERIFY(QMetaObject::invokeMethod(midnight, "timeout"));
    QCOMPARE(window.statusPanelText(3), shown(nextDay));
    QVERIFY(midnight->isActive());
    QCOMPARE(midnight->interval(), nextDayLasts);
}

void tst_window::datePanelFollowsClockChanges_data()
{
    QTest::addColumn<QDateTime>("before");
    QTest::addColumn<QDateTime>("after");
    QTest::addColumn<qint64>("untilNextDay");

    constexpr qint64 hour = 3600 * 1000;
    const QDate day(2008, 1, 18);
    QTest::newRow("set three days on") << QDateTime(day, QTime(10, 0)) << QDateTime(day.addDays(3), QTime(10, 0)) << 14 * hour;
    QTest::newRow("set a day back") << QDateTime(day, QTime(10, 0)) << QDateTime(day.addDays(-1), QTime(10, 0)) << 14 * hour;
    QTest::newRow("set back across midnight")
        << QDateTime(day, QTime(0, 0, 30)) << QDateTime(day.addDays(-1), QTime(23, 59, 30)) << qint64(30 * 1000);
    // A machine asleep over midnight: the elapsed time the midnight timer counts stood still.
    QTest::newRow("asleep across midnight") << QDateTime(day, QTime(23, 0)) << QDateTime(day.addDays(1), QTime(7, 0)) << 17 * hour;
}

void tst_window::datePanelFollowsClockChanges()
{
    QFETCH(QDateTime, before);
    QFETCH(QDateTime, after);
    QFETCH(qint64, untilNextDay);

    frmUpdateMe &window = loadedWindow();
    QDateTime now = before;
    window.StatusBar->setClock([&now] { return now; });
    const auto shown = [](const QDate &date) { return QLocale::system().toString(date, QLocale::ShortFormat); };
    QCOMPARE(window.statusPanelText(3), shown(before.date()));

    // The periodic check, every few minutes, sees the new date and sets the midnight timer anew.
    QTimer *check = window.StatusBar->dateCheckTimer();
    QVERIFY(check->isActive());
    QVERIFY(!check->isSingleShot());
    QVERIFY2(check->interval() <= 5 * 60 * 1000, qPrintable(QString::number(check->interval())));
    now = after;
    QVERIFY(QMetaObject::invokeMethod(check, "timeout"));
    QCOMPARE(window.statusPanelText(3), shown(after.date()));
    QVERIFY(check->isActive());
    QTimer *midnight = window.StatusBar->midnightTimer();
    QVERIFY(midnight->isActive());
    QCOMPARE(midnight->interval(), untilNextDay);
}

void tst_window::statusPanelWidths_data()
{
    QTest::addColumn<QString>("second");

    QTest::newRow("empty panel 2") << QString();
    QTest::newRow("the version") << QStringLiteral("Ver: 1.0.76 ");
    QTest::newRow("a text wider than 800 twips") << QStringLiteral("Ver: 1.0.76 built on the third of January");
}

void tst_window::statusPanelWidths()
{
    QFETCH(QString, second);

    frmUpdateMe &window = loadedWindow();
    window.setStatusPanelText(2, second);
    window.setStatusPanelText(1, texts::ReadyStatus);
    QLabel *one = window.StatusBar->panel(1);
    QLabel *two = window.StatusBar->panel(2);
    QLabel *three = window.StatusBar->panel(3);
    const int barWidth = window.StatusBar->width();
    const int minimum = 800 / 15;
    const int textWidth = two->fontMetrics().horizontalAdvance(second);

    QCOMPARE(three->width(), qRound(1000 / 15.0));
    QVERIFY(two->width() >= minimum);
    // As wide as its text: the whole text fits, with no more room than the frame needs.
    QVERIFY2(two->contentsRect().width() >= textWidth, qPrintable(QString::number(two->width())));
    if (textWidth > minimum)
        QVERIFY2(two->width() <= textWidth + 16, qPrintable(QString::number(two->width())));
    else
        QCOMPARE(two->width(), minimum);
    QCOMPARE(one->x(), 0);
    QCOMPARE(two->x(), one->width());
    QCOMPARE(three->x(), one->width() + two->width());
    QCOMPARE(one->width(), barWidth - two->width() - three->width());
    for (QLabel *panel : {one, two, three})
        QCOMPARE(panel->height(), window.StatusBar->height());
}

void tst_window::setProgressMovesTheBar()
{
    frmUpdateMe &window = startUp();
    QProgressBar *bar = window.ProgressBar1;
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->orientation(), Qt::Horizontal);
    QSignalSpy moved(bar, &QProgressBar::valueChanged);

    modPatch::SetProgress(*m_state, 50);
    QCOMPARE(bar->value(), 50);
    modPatch::SetProgress(*m_state, 50);
    QCOMPARE(moved.count(), 1);
    modPatch::SetProgress(*m_state, 100);
    QCOMPARE(bar->value(), 100);
    QCOMPARE(moved.count(), 2);
}

void tst_window::setProgressRefusesOutOfRange_data()
{
    QTest::addColumn<std::int16_t>("value");

    QTest::newRow("-1") << std::int16_t(-1);
    QTest::newRow("101") << std::int16_t(101);
    QTest::newRow("lowest 16-bit value") << std::int16_t(-32768);
    QTest::newRow("highest 16-bit value") << std::int16_t(32767);
}

void tst_window::setProgressRefusesOutOfRange()
{
    QFETCH(std::int16_t, value);

    frmUpdateMe &window = startUp();
    modPatch::SetProgress(*m_state, 30);
    try {
        modPatch::SetProgress(*m_state, value);
        QFAIL("the bar took a value outside 0 to 100");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), 380);
        QVERIFY2(failure.description().startsWith(QStringLiteral("Invalid property value")), qPrintable(failure.description()));
        QVERIFY2(failure.description().contains(QString::number(value)), qPrintable(failure.description()));
    }
    QCOMPARE(window.ProgressBar1->value(), 30);
    // The feedback routine passes the failure on; nothing reports it by itself.
    QVERIFY(m_desktop->boxes.isEmpty());
    QCOMPARE((*m_state).gPatchError, std::int16_t(0));
}

// Apply waits for another program's lock with the window alive: events are handled (it paints),
// Apply stays off, and a close request from the window manager does not unload it under the
// patch. Once the other program lets go, Apply goes on to its end, and closing works as before.
void tst_window::windowLivesThroughAWaitForALock()
{
    // A bound far off: only the other program letting go ends the wait.
    m_state->setConnectionFactory([] {
        auto connection = std::make_unique<olbra::DataConnection>();
        connection->setBusyTimeout(60000);
        return connection;
    });
    frmUpdateMe &window = startUp();
    QVERIFY(waitActive(window));
    m_database->exec(QStringLiteral("BEGIN IMMEDIATE;"));

    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } painted;
    window.lblreason->installEventFilter(&painted);

    // Nothing but the wait runs the event loop while Apply runs.
    struct {
        int ticks = 0;
        bool applyOff = false;
        bool closed = true;
        bool closeAccepted = true;
        bool loaded = false;
        bool released = false;
    } during;
    QTimer duringWait;
    duringWait.setInterval(0);
    connect(&duringWait, &QTimer::timeout, this, [&] {
        if (during.ticks++ == 0) {
            during.applyOff = !window.cmdOK->isEnabled() && window.Command1->text() == QLatin1String("&Cancel");
            // The close box, and a close event as any other source would send it.
            during.closed = window.windowHandle()->close();
            QCloseEvent event;
            QCoreApplication::sendEvent(&window, &event);
            during.closeAccepted = event.isAccepted();
            during.loaded = m_state->windowIsLoaded() && window.isVisible();
            painted.paints = 0;
            window.lblreason->update();
        } else if (painted.paints > 0) {
            m_database->exec(QStringLiteral("ROLLBACK;"));
            during.released = true;
            duringWait.stop();
        }
    });
    duringWait.start();
    window.cmdOK->click();
    duringWait.stop();

    QVERIFY(during.ticks > 1);
    QVERIFY(during.applyOff);
    QVERIFY(!during.closed);
    QVERIFY(!during.closeAccepted);
    QVERIFY(during.loaded);
    QVERIFY(during.released);
    QVERIFY(painted.paints > 0);

    // Apply went on to its end once the lock was free.
    QVERIFY2(m_desktop->boxes.isEmpty(), qPrintable(m_desktop->boxes.isEmpty() ? QString() : m_desktop->boxes.first().text));
    QVERIFY(window.lblreason->caption().endsWith(QStringLiteral("Patch successfully applied.")));
    QCOMPARE(window.Check1(1)->checkState(), Qt::Checked);
    QCOMPARE(window.Command1->text(), QStringLiteral("&Exit"));
    QVERIFY(!window.cmdOK->isEnabled());
    QVERIFY(m_state->windowIsLoaded());

    // Closing works again as it did before Apply.
    QCloseEvent event;
    QCoreApplication::sendEvent(&window, &event);
    QVERIFY(event.isAccepted());
    QVERIFY(window.isHidden());
    QVERIFY(!m_state->windowIsLoaded());
    QVERIFY(m_desktop->starts.isEmpty());
}

// While start-up waits for another program's lock the window is on screen and paints, but none of
// its handlers runs: a press on Apply by an assistive technology, a press from a timer, a close
// request. They came before Main returned; the handlers run only after it.
void tst_window::nothingRunsWhileStartUpWaitsForALock()
{
    m_state->setConnectionFactory([] {
        auto connection = std::make_unique<olbra::DataConnection>();
        connection->setBusyTimeout(60000);
        return connection;
    });
    m_database = std::make_unique<TestDatabase>(m_programFolder->filePath(QStringLiteral("OLBRAData.mdb")), TestDatabase::demoSql());
    const QString before = m_database->scalar(QStringLiteral("SELECT group_concat(PRO || RES || MLF) FROM NHBASE")).toString();
    m_database->exec(QStringLiteral("BEGIN EXCLUSIVE;"));

    struct {
        int ticks = 0;
        bool startingUp = false;
        bool pressedByAssistiveTechnology = false;
        bool closeAccepted = true;
        bool released = false;
    } during;
    QTimer duringWait;
    duringWait.setInterval(0);
    connect(&duringWait, &QTimer::timeout, this, [&] {
        if (during.ticks++ > 0 || !m_state->windowIsLoaded())
            return;
        frmUpdateMe &window = form();
        during.startingUp = m_state->startingUp;
        // The press an assistive technology makes: an animated click, a moment later.
        QAccessibleInterface *apply = QAccessible::queryAccessibleInterface(window.cmdOK);
        if (apply && apply->actionInterface()) {
            apply->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            during.pressedByAssistiveTechnology = true;
        }
        window.Command1->click();
        QCloseEvent event;
        QCoreApplication::sendEvent(&window, &event);
        during.closeAccepted = event.isAccepted();
        // The other program lets go once the animated click has come and gone.
        connect(window.cmdOK, &QPushButton::clicked, this, [&] {
            m_database->exec(QStringLiteral("ROLLBACK;"));
            during.released = true;
        });
    });
    duringWait.start();
    modPatch::Main(*m_state);
    duringWait.stop();

    QVERIFY(during.ticks > 0);
    QVERIFY(during.startingUp);
    QVERIFY(during.pressedByAssistiveTechnology);
    QVERIFY(!during.closeAccepted);
    QVERIFY(during.released);
    QVERIFY(!m_state->startingUp);
    // Start-up went on to the ready window, and nothing of Apply, Cancel or the close ran.
    frmUpdateMe &window = form();
    QVERIFY(m_state->windowIsLoaded() && window.isVisible());
    QCOMPARE(window.statusPanelText(1), texts::ReadyStatus);
    QVERIFY(window.cmdOK->isEnabled());
    QCOMPARE(window.Command1->text(), QStringLiteral("&Cancel"));
    QCOMPARE(window.ProgressBar1->value(), 0);
    QVERIFY(m_desktop->boxes.isEmpty());
    QVERIFY(m_desktop->uncaught.isEmpty());
    QCOMPARE(m_database->scalar(QStringLiteral("SELECT group_concat(PRO || RES || MLF) FROM NHBASE")).toString(), before);
}

QTEST_MAIN(tst_window)
#include "tst_window.moc"
