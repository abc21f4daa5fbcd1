#include "desktop/widgets/WidgetsBoxes.h"
#include "errors/modERR.h"
#include "patch/modPatch.h"
#include "support/SettingsFolder.h"
#include "support/PatchTexts.h"
#include "support/RealBox.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "window/frmUpdateMe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <limits>

using olbra::BoxKind;
using olbra::Failure;

namespace {

// A run of its own on the desktop, with the real window.
std::unique_ptr<modPatch::PatchState> runOn(StandInPlatform &desktop)
{
    // The factory is handed the state under construction, so the window it builds is tied to that
    // run.
    return std::make_unique<modPatch::PatchState>(desktop.desktop(), [](modPatch::PatchState &run) { return std::make_unique<frmUpdateMe>(run); });
}

} // namespace

// Registering BoxKind lets it serve as a QTest data column in realBoxesComeUpModalAndAnswer_data.
Q_DECLARE_METATYPE(olbra::BoxKind)

class tst_errors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void reportShowsNumberDescriptionAndContext_data();
    void reportShowsNumberDescriptionAndContext();
    void flagStaysRaisedAfterLaterSuccess();
    void realBoxesComeUpModalAndAnswer_data();
    void realBoxesComeUpModalAndAnswer();

private:
    // The folder lives as long as the test object, so every run's settings land in it and are
    // removed with it.
    QTemporaryDir m_config;
};

void tst_errors::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Runs once before any test, so no patch state made later touches settings outside the
    // temporary folder.
    useSettingsFolder(m_config.path());
}

void tst_errors::reportShowsNumberDescriptionAndContext_data()
{
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    // The text is "Error : ", the signed number, a space, the description, CRLF, then the context.
    // The title is the program file's name without folder or extension.
    QTest::newRow("negative number of a database call")
        << "/opt/olbra/OLBRADURADIRURI" << -2147217900 << "Syntax error in FROM clause."
        << "Patch Failed to update OLBRA Belvix NH Database" << "OLBRADURADIRURI"
        << "Error : -2147217900 Syntax error in FROM clause.\r\nPatch Failed to update OLBRA Belvix NH Database";
    QTest::newRow("lowest 32-bit number")
        << "/opt/olbra/OLBRADURADIRURI" << std::numeric_limits<std::int32_t>::min() << "Unspecified error"
        << "Write to Update" << "OLBRADURADIRURI" << "Error : -2147483648 Unspecified error\r\nWrite to Update";
    // An empty description still keeps the space after the number, giving "Error : 5 \r\nMain
    // Start Up".
    QTest::newRow("empty description")
        << "/opt/olbra/OLBRADURADIRURI" << 5 << QString() << "Main Start Up" << "OLBRADURADIRURI"
        << "Error : 5 \r\nMain Start Up";
    // The context is passed through unchanged, spelling included.
    QTest::newRow("context kept as given")
        << "/opt/olbra/OLBRADURADIRURI" << 3021 << "Either BOF or EOF is True, or the current record has been deleted."
        << "Initization Connection to DataFile" << "OLBRADURADIRURI"
        << "Error : 3021 Either BOF or EOF is True, or the current record has been deleted.\r\nInitization Connection to DataFile";
    QTest::newRow("renamed program file: title without folder and extension")
        << "/opt/x/Renamed.bin" << 91 << "Object variable not set" << "Main Start Up" << "Renamed"
        << "Error : 91 Object variable not set\r\nMain Start Up";
    // "OLBRA.Patch.0108.exe" gives the title "OLBRA.Patch.0108": only the text after the last dot
    // is dropped.
    QTest::newRow("renamed with dots: only the last extension goes")
        << "/home/lab/OLBRA.Patch.0108.exe" << 91 << "Object variable not set" << "Main Start Up" << "OLBRA.Patch.0108"
        << "Error : 91 Object variable not set\r\nMain Start Up";
}

void tst_errors::reportShowsNumberDescriptionAndContext()
{
    QFETCH(QString, programFile);
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(QString, context);
    QFETCH(QString, title);
    QFETCH(QString, message);

    StandInPlatform desktop;
    desktop.programFilePath = programFile;
    const auto run = runOn(desktop);
    // The flag as it stands while the box is up, before the user has answered.
    QList<std::int16_t> flagsWhileShown;
    // The callback runs while the box is up, so it records gPatchError as it stands before the
    // answer is returned.
    desktop.whenShown = [&](const StandInPlatform::Box &) { flagsWhileShown.append(run->gPatchError); };

    modERR::ReportError(*run, Failure(number, description), context);

    QCOMPARE(desktop.boxes.size(), 1);
    QCOMPARE(desktop.boxes[0].kind, BoxKind::Failure);
    QCOMPARE(desktop.boxes[0].title, title);
    QCOMPARE(desktop.boxes[0].text, message);
    // Raised before the box came up, so a report that cannot be shown still counts.
    QCOMPARE(flagsWhileShown, QList<std::int16_t>{-1});
    QCOMPARE(run->gPatchError, std::int16_t(-1));
    // After a failure box, the stored answer is that box's OK.
    QCOMPARE(run->gErrAnswer, olbra::Answer::OK);
    // The reporter neither ends the program nor passes the failure on.
    QCOMPARE(desktop.endCount, 0);
    QVERIFY(desktop.uncaught.isEmpty());
}

void tst_errors::flagStaysRaisedAfterLaterSuccess()
{
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    StandInPlatform desktop;
    desktop.programFilePath = programDir.filePath(texts::ProgramName);
    // The database sits beside the program file, where the run's connection is pointed below.
    const TestDatabase database(programDir.filePath(QStringLiteral("OLBRAData.mdb")), TestDatabase::demoSql());
    const auto run = runOn(desktop);

    // HistoryContext and StartUpContext appear in the texts as "Write to Update" and "Main Start
    // Up", as the checks below show.
    modERR::ReportError(*run, Failure(-2147467259, QStringLiteral("Unspecified error")), texts::HistoryContext);
    modERR::ReportError(*run, Failure(13, QStringLiteral("Type mismatch")), texts::StartUpContext);

    // Two failures, two boxes, in order.
    QCOMPARE(desktop.boxes.size(), 2);
    QCOMPARE(desktop.boxes[0].text, QStringLiteral("Error : -2147467259 Unspecified error\r\nWrite to Update"));
    QCOMPARE(desktop.boxes[1].text, QStringLiteral("Error : 13 Type mismatch\r\nMain Start Up"));

    // A later step that succeeds leaves the flag as it was.
    run->gConn = std::make_unique<olbra::DataConnection>();
    run->gConn->setDataFile(database.path());
    run->gConn->OpenConnection();
    QVERIFY(run->gConn->IsConnected());
    run->setPatchTexts();
    // A default ApplyWork is enough for the history write to add its row.
    modPatch::ApplyWork work;
    modPatch::WriteUpdateHistory(*run, work);
    QCOMPARE(desktop.boxes.size(), 2);
    // A count of 3 shows that the history row was written, so this step did succeed.
    QCOMPARE(database.scalar(QStringLiteral("SELECT count(*) FROM updates")).toLongLong(), 3LL);
    // The flag stays at -1 even though no box came up for this step.
    QCOMPARE(run->gPatchError, std::int16_t(-1));
}

void tst_errors::realBoxesComeUpModalAndAnswer_data()
{
    QTest::addColumn<BoxKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMessageBox::StandardButton>("press");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QList<QMessageBox::StandardButton>>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("defaultButton");

    // The expected button lists are in enum order, to match the sorted list seen on the box.
    const QList<QMessageBox::StandardButton> ok{QMessageBox::Ok};
    const QList<QMessageBox::StandardButton> yesNo{QMessageBox::Yes, QMessageBox::No};

    // Pressing OK returns 1, Yes returns 6 and No returns 7; a notice with an empty title is shown
    // as "OLBRA Patch".
    QTest::newRow("failure report") << BoxKind::Failure << "OLBRADURADIRURI" << QMessageBox::Ok << 1 << "OLBRADURADIRURI"
                                    << QMessageBox::Critical << ok << QMessageBox::NoButton;
    QTest::newRow("notice without a title of its own") << BoxKind::Notice << QString() << QMessageBox::Ok << 1
                                                        << "OLBRA Patch" << QMessageBox::NoIcon << ok << QMessageBox::NoButton;
    QTest::newRow("question answered Yes") << BoxKind::Question << "OLBRA Update" << QMessageBox::Yes << 6 << "OLBRA Update"
                                           << QMessageBox::NoIcon << yesNo << QMessageBox::Yes;
    QTest::newRow("question answered No") << BoxKind::Question << "OLBRA Update" << QMessageBox::No << 7 << "OLBRA Update"
                                          << QMessageBox::NoIcon << yesNo << QMessageBox::Yes;
}

void tst_errors::realBoxesComeUpModalAndAnswer()
{
    QFETCH(BoxKind, kind);
    QFETCH(QString, title);
    QFETCH(QMessageBox::StandardButton, press);
    QFETCH(int, answer);
    QFETCH(QString, shownTitle);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QList<QMessageBox::StandardButton>, buttons);
    QFETCH(QMessageBox::StandardButton, defaultButton);

    // The real boxes, no stand-in.
    olbra::WidgetsBoxes boxes;
    const QString text = QStringLiteral("Error : -2147217900 Syntax error\r\nMain Start Up");
    SeenBox seen;
    answerWhenShown(seen, press);

    // show blocks until the button pressed by answerWhenShown closes the box.
    const std::int16_t answered = boxes.show(kind, text, title);

    QVERIFY(seen.seen);
    QCOMPARE(answered, std::int16_t(answer));
    QVERIFY(seen.modal);
    QCOMPARE(seen.title, shownTitle);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.icon, icon);
    // Sorting removes any dependence on the order in which the box lists its buttons.
    std::sort(seen.buttons.begin(), seen.buttons.end());
    QCOMPARE(seen.buttons, buttons);
    // A box with one button needs no default of its own.
    if (defaultButton != QMessageBox::NoButton)
        QCOMPARE(seen.defaultButton, defaultButton);
    // No modal widget remains afterwards, so answering the box also closed it.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// QTEST_MAIN makes the QApplication that the real widget boxes need.
QTEST_MAIN(tst_errors)
#include "tst_errors.moc"
