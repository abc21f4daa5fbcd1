#include "desktop/Desktop.h"
#include "desktop/widgets/WidgetsBoxes.h"
#include "patch/modPatch.h"
#include "support/PatchTexts.h"
#include "support/RealBox.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "window/frmUpdateMe.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

using olbra::BoxKind;
using olbra::Failure;

namespace {

// The test runs itself with this switch to see the real report end a process.
constexpr char childSwitch[] = "--end-with-uncaught-failure";
// The number and description the child throws; the parent looks for both in the report's text on
// standard error and, in window mode, in the box's text.
constexpr std::int32_t childNumber = -2147217900;
const char *const childDescription = "Syntax error in FROM clause.";

void printLine(const QString &line)
{
    // Newlines are escaped so each note stays on one printed line; the parent cuts the box's text
    // at the first newline after "text: ", so a raw newline inside the text would cut it short.
    QString escaped = line;
    escaped.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::printf("%s\n", escaped.toUtf8().constData());
    // The report ends the process without flushing what the test wrote.
    std::fflush(stdout);
}

// Notes the report's box on standard output, then answers it.
void answerReportBox()
{
    // Static, so it lives for the whole child process, past this call and until the report's box
    // appears during runGuarded.
    static SeenBox seen;
    answerWhenShown(seen, QMessageBox::Ok, [](const SeenBox &box) {
        printLine(QStringLiteral("title: ") + box.title);
        printLine(QStringLiteral("text: ") + box.text);
        printLine(QStringLiteral("critical: ") + (box.icon == QMessageBox::Critical ? QStringLiteral("yes") : QStringLiteral("no")));
    });
}

int runChild(int argc, char **argv)
{
    // argv[2] is the mode; main only comes here when argc is 3, so the index is in range.
    const bool windows = qstrcmp(argv[2], "windows") == 0;
    std::unique_ptr<QCoreApplication> application;
    // Message boxes need a QApplication; console mode builds only a QCoreApplication, so the
    // report has no widgets to show a box with.
    if (windows) {
        application = std::make_unique<QApplication>(argc, argv);
        answerReportBox();
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    olbra::WidgetsBoxes boxes;
    olbra::SystemDesktop system(boxes);
    // The desktop's end routine is what runGuarded uses when a failure escapes; with the real
    // desktop the process should end inside this call.
    olbra::runGuarded(system.desktop().end, [] { throw Failure(childNumber, QString::fromUtf8(childDescription)); });
    // Reached only if runGuarded returns; the parent checks that this note never appears.
    printLine(QStringLiteral("still running"));
    return 0;
}

} // namespace

class tst_uncaught : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void guardedRoutineReportsWhatEscapes_data();
    void guardedRoutineReportsWhatEscapes();
    void failureEscapingExitHandler();
    void realReportEndsTheProgram_data();
    void realReportEndsTheProgram();

private:
    // Lives as long as the test object, so the directory exists for every test and is removed when
    // the object is destroyed.
    QTemporaryDir m_config;
};

void tst_uncaught::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Children started by realReportEndsTheProgram get the same path through their environment.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_uncaught::guardedRoutineReportsWhatEscapes_data()
{
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");

    // The program's own Failure keeps its number and description; std::bad_alloc is reported as 7
    // with "Out of memory"; any other std::exception is expected as 51 with its what() text.
    QTest::newRow("the program's failure") << "failure" << -2147217900 << "Syntax error in FROM clause.";
    QTest::newRow("memory running out") << "bad_alloc" << 7 << "Out of memory";
    QTest::newRow("a failure from outside the program") << "runtime_error" << 51 << "disk went away";
}

void tst_uncaught::guardedRoutineReportsWhatEscapes()
{
    QFETCH(QString, thrown);
    QFETCH(int, number);
    QFETCH(QString, description);

    StandInPlatform desktop;
    // The empty braces give PatchState no window factory; only run.desktop.end is used here.
    modPatch::PatchState run(desktop.desktop(), {});
    bool after = false;
    olbra::runGuarded(run.desktop.end, [&] {
        if (thrown == QLatin1String("failure"))
            throw Failure(-2147217900, QStringLiteral("Syntax error in FROM clause."));
        if (thrown == QLatin1String("bad_alloc"))
            throw std::bad_alloc();
        throw std::runtime_error("disk went away");
        after = true;
    });

    // The throw leaves the routine at once, so after stays false.
    QVERIFY(!after);
    // Exactly one report per escaped failure, with no error box and no change to gPatchError.
    QCOMPARE(desktop.uncaught.size(), 1);
    QCOMPARE(desktop.uncaught[0].number(), number);
    QCOMPARE(desktop.uncaught[0].description(), description);
    // The report is the desktop's own: no error box of the program, no flag.
    QVERIFY(desktop.boxes.isEmpty());
    QCOMPARE(run.gPatchError, std::int16_t(0));
}

void tst_uncaught::failureEscapingExitHandler()
{
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    // OLBRA.exe cannot be started, and the notice about it cannot be shown either.
    StandInPlatform desktop;
    // Every attempt to start a program throws FileNotFound.
    desktop.whenStarted = [](const StandInPlatform::Start &) { throw Failure(olbra::ErrorCode::FileNotFound, QStringLiteral("File not found: OLBRA.exe")); };
    // Only Notice boxes throw, so the Question box still returns the queued answer.
    desktop.whenShown = [](const StandInPlatform::Box &box) {
        if (box.kind == BoxKind::Notice)
            throw Failure(olbra::ErrorCode::OutOfMemory, QStringLiteral("Out of memory"));
    };
    desktop.programFilePath = programDir.filePath(texts::ProgramName);
    const TestDatabase database(programDir.filePath(QStringLiteral("OLBRAData.mdb")), TestDatabase::demoSql());
    // Main gets a factory that builds the real frmUpdateMe, so clicks below go through the form's
    // own handlers.
    modPatch::PatchState run(desktop.desktop(), [](modPatch::PatchState &state) { return std::make_unique<frmUpdateMe>(state); });
    modPatch::Main(run);
    auto &window = dynamic_cast<frmUpdateMe &>(run.window());
    // Exit offers to start OLBRA only once Apply has run.
    window.cmdOK->click();
    // One queued Yes, for the question that the Command1 click shows before trying to start the
    // program.
    desktop.questionAnswers = {olbra::Answer::Yes};

    // Starting OLBRA fails, and so does the notice that tells of it: nothing catches the second.
    window.Command1->click();

    // One start attempt, then two boxes in order: the question and the notice whose showing threw.
    QCOMPARE(desktop.starts.size(), 1);
    QCOMPARE(desktop.boxes.size(), 2);
    QCOMPARE(desktop.boxes[0].kind, BoxKind::Question);
    QCOMPARE(desktop.boxes[1].kind, BoxKind::Notice);
    QCOMPARE(desktop.boxes[1].text, texts::MainProgramNotFound);
    // The notice's failure is the one that escapes: one uncaught report, with the number the test
    // expects for ErrorCode::OutOfMemory.
    QCOMPARE(desktop.uncaught.size(), 1);
    QCOMPARE(desktop.uncaught[0].number(), 7);
    QCOMPARE(desktop.uncaught[0].description(), QStringLiteral("Out of memory"));
    // The answer to the question is still recorded, even though what followed it failed.
    QCOMPARE(run.gStartAnswer, olbra::Answer::Yes);
}

void tst_uncaught::realReportEndsTheProgram_data()
{
    QTest::addColumn<QString>("mode");

    QTest::newRow("with its box, answered") << "windows";
    QTest::newRow("without a window system") << "console";
}

void tst_uncaught::realReportEndsTheProgram()
{
    QFETCH(QString, mode);

    // The child gets the offscreen platform so a QApplication and its box work with no display,
    // and the same config home as the parent.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    child.setProcessEnvironment(environment);
    // The child is this same executable; the switch and the mode make main run runChild instead of
    // the tests.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childSwitch), mode});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    // Only a guard against a report that never ends: a box nobody answers.
    if (!child.waitForFinished(120000)) {
        // Killed and then waited for, so the process is gone before the test fails.
        child.kill();
        child.waitForFinished();
        QFAIL("the report did not end the program");
    }

    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // NormalExit means the child returned an exit code rather than crashing; the code must be both
    // ExitCode::UncaughtFailure and 3.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), olbra::toInt(olbra::ExitCode::UncaughtFailure));
    QCOMPARE(child.exitCode(), 3);
    // Standard error carries the report in both modes.
    QVERIFY2(err.contains(QStringLiteral("Run-time error '-2147217900':")), qPrintable(err));
    QVERIFY2(err.contains(QString::fromUtf8(childDescription)), qPrintable(err));
    // Standard output holds only the printed notes, so the absence of "still running" shows
    // runGuarded never returned.
    QVERIFY2(!out.contains(QStringLiteral("still running")), qPrintable(out));
    if (mode == QLatin1String("windows")) {
        QVERIFY2(out.contains(QStringLiteral("title: OLBRA Patch\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("critical: yes\n")), qPrintable(out));
        // The printed text line runs from "text: " to the next newline; with newlines escaped, it
        // holds the whole box text.
        const qsizetype text = out.indexOf(QStringLiteral("text: "));
        QVERIFY2(text >= 0, qPrintable(out));
        const QString shown = out.mid(text, out.indexOf(QLatin1Char('\n'), text) - text);
        QVERIFY2(shown.contains(QStringLiteral("Run-time error '-2147217900':")), qPrintable(shown));
        QVERIFY2(shown.contains(QString::fromUtf8(childDescription)), qPrintable(shown));
    } else {
        // Without a window system no box is shown, so none is noted.
        QVERIFY2(!out.contains(QStringLiteral("title: ")), qPrintable(out));
    }
}

int main(int argc, char *argv[])
{
    // Checked before any application object exists, so the child can build its own QApplication or
    // QCoreApplication.
    if (argc == 3 && qstrcmp(argv[1], childSwitch) == 0)
        return runChild(argc, argv);
    // A full QApplication, since the tests click widgets of frmUpdateMe.
    QApplication application(argc, argv);
    tst_uncaught test;
    // main is written by hand rather than by a QTEST macro, so the source path that QTest records
    // is set here.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uncaught.moc"
