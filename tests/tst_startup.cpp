/*
 * Tests start-up through modPatch::Main and modPatch::ReadDataPath against a StandInPlatform and a
 * DataConnection subclass that counts what start-up asks of it. Each test gets a fresh temporary
 * folder as XDG_CONFIG_HOME in init, so the settings file is OLBRA.ini there, and CaseState is
 * begun with that platform and a factory for the patch window. A test lays out a program folder, a
 * data folder and a settings file, runs start-up, and then checks the data files tried, the
 * message boxes, the exit codes and the window's state. cleanup ends the CaseState before the
 * platform and folder it uses are freed.
 */
#include "support/CaseState.h"
#include "data/DataConnection.h"
#include "support/PatchTexts.h"
#include "desktop/Desktop.h"
#include "data/Settings.h"
#include "support/StandInPlatform.h"
#include "support/TestDatabase.h"
#include "window/frmUpdateMe.h"
#include "patch/modPatch.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using olbra::BoxKind;
using olbra::Failure;

namespace {

// What start-up asks of the data connection, counted on the real component.
struct ConnectionLog {
    // Every path passed to setDataFile, in call order.
    QStringList dataFiles;
    // Calls to OpenConnection.
    int opens = 0;
    // Calls to IsConnected.
    int connectedReads = 0;
};

// Logs each call and then forwards it to DataConnection, so start-up sees the real component's
// results.
class CountingConnection : public olbra::DataConnection {
public:
    explicit CountingConnection(ConnectionLog &log) : m_log(log) {}
    void setDataFile(const QString &path) override
    {
        m_log.dataFiles.append(path);
        DataConnection::setDataFile(path);
    }
    void OpenConnection() override
    {
        ++m_log.opens;
        DataConnection::OpenConnection();
    }
    bool IsConnected() const override
    {
        // IsConnected is const, yet it can count: the member is a reference, and the log it refers
        // to is not const.
        ++m_log.connectedReads;
        return DataConnection::IsConnected();
    }

private:
    // Refers to a log owned by the test, which must outlive the connection's calls.
    ConnectionLog &m_log;
};

// The patch window whose status bar refuses the version text.
class RefusingVersionWindow : public frmUpdateMe {
public:
    using frmUpdateMe::frmUpdateMe;
    // Panel 2 takes the version text, so only that panel throws; the row "the version text
    // refused" expects start-up to report the Failure and go on.
    void setStatusPanelText(int panel, const QString &text) override
    {
        if (panel == 2)
            throw Failure(olbra::ErrorCode::InvalidPropertyValue, QStringLiteral("Invalid property value"));
        frmUpdateMe::setStatusPanelText(panel, text);
    }
};

// What stands as OLBRAData.mdb in the program folder: nothing, a test database, or a text file
// that is not a database.
enum class ProgramFolderHolds { Nothing, Database, TextFile };
// The settings file: absent, without a ZRVData section, without a DataPath key, naming the
// database at the data path, or naming a file that does not exist.
enum class Setting { NoFile, NoSection, NoKey, ToDatabase, ToMissingFile };

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // qFatal ends the whole run, since a test whose files were not written could not mean
    // anything.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// These declarations, with qRegisterMetaType in initTestCase, let both enums serve as QTest
// columns.
Q_DECLARE_METATYPE(ProgramFolderHolds)
Q_DECLARE_METATYPE(Setting)

class tst_startup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUp_data();
    void startUp();
    void patchTextsAndVersion();
    void readDataPath_data();
    void readDataPath();
    void readDataPathNeverWritesTheSettings();
    void settingsThatAreNoSettingsFile_data();
    void settingsThatAreNoSettingsFile();

private:
    // The path that settingsFilePath("OLBRA") is expected to give, as readDataPath checks.
    QString settingsFile() const { return m_config->filePath(QStringLiteral("OLBRA.ini")); }

    // Held by pointer so that init can make a fresh folder and platform for every test and cleanup
    // can free them in order.
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<StandInPlatform> m_desktop;
    CaseState m_state;
};

void tst_startup::initTestCase()
{
    qRegisterMetaType<ProgramFolderHolds>();
    qRegisterMetaType<Setting>();
}

void tst_startup::init()
{
    // A new folder for each test, so no settings file from an earlier test is left.
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    m_desktop = std::make_unique<StandInPlatform>();
    // The default window is a plain frmUpdateMe; startUp swaps in RefusingVersionWindow for one
    // row.
    m_state.begin(*m_desktop, [](modPatch::PatchState &run) { return std::make_unique<frmUpdateMe>(run); });
}

void tst_startup::cleanup()
{
    // end() comes first because begin was given *m_desktop, which the next line frees.
    m_state.end();
    m_desktop.reset();
    m_config.reset();
}

void tst_startup::startUp_data()
{
    // true puts the program at "/", so the program folder is the root.
    QTest::addColumn<bool>("programAtRoot");
    QTest::addColumn<ProgramFolderHolds>("programFolder");
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<bool>("versionRefused");
    // Expected; {program} is the program folder, {data} the file the setting names.
    QTest::addColumn<QStringList>("dataFiles");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("connectedReads");
    QTest::addColumn<QString>("errorBox");
    QTest::addColumn<bool>("notFoundBox");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("panel1");
    QTest::addColumn<QString>("panel2");

    // Each row expects this file in the program folder to be tried first.
    const QString program = QStringLiteral("{program}/OLBRAData.mdb");
    const QString data = QStringLiteral("{data}");
    const QString prompt = texts::ReadyStatus;
    // Twelve characters with the trailing blank, as patchTextsAndVersion checks.
    const QString version = QStringLiteral("Ver: 1.0.76 ");

    // Found beside the program: one open, and the setting is never tried even though it names a
    // database.
    QTest::newRow("database in the program folder, the setting unused")
        << false << ProgramFolderHolds::Database << Setting::ToDatabase << false
        << QStringList{program} << 1 << 2 << QString() << false << false << prompt << version;
    // Two setDataFile calls and two opens: the program folder first, then the file the setting
    // names.
    QTest::newRow("database only at the data path")
        << false << ProgramFolderHolds::Nothing << Setting::ToDatabase << false
        << QStringList{program, data} << 2 << 2 << QString() << false << false << prompt << version;
    // With no setting, an empty text is still passed to setDataFile, then the notice comes and
    // start-up ends; the next two rows expect the same.
    QTest::newRow("no settings file: the empty text tried")
        << false << ProgramFolderHolds::Nothing << Setting::NoFile << false
        << QStringList{program, QString()} << 2 << 2 << QString() << true << true << QString() << QString();
    QTest::newRow("no ZRVData section: the empty text tried")
        << false << ProgramFolderHolds::Nothing << Setting::NoSection << false
        << QStringList{program, QString()} << 2 << 2 << QString() << true << true << QString() << QString();
    QTest::newRow("no DataPath key: the empty text tried")
        << false << ProgramFolderHolds::Nothing << Setting::NoKey << false
        << QStringList{program, QString()} << 2 << 2 << QString() << true << true << QString() << QString();
    // The setting names a file that does not exist: it is tried, fails, and the notice and the end
    // follow.
    QTest::newRow("neither place")
        << false << ProgramFolderHolds::Nothing << Setting::ToMissingFile << false
        << QStringList{program, data} << 2 << 2 << QString() << true << true << QString() << QString();
    // "/" plus "/OLBRAData.mdb" keeps both separators, so the first path tried is
    // "//OLBRAData.mdb".
    QTest::newRow("program folder at the root: two separators in a row")
        << true << ProgramFolderHolds::Nothing << Setting::ToDatabase << false
        << QStringList{QStringLiteral("//OLBRAData.mdb"), data} << 2 << 2 << QString() << false << false << prompt << version;
    // The refused version text gives a Failure box but start-up reaches the ready window; panel 2
    // stays empty.
    QTest::newRow("the version text refused: start-up goes on")
        << false << ProgramFolderHolds::Database << Setting::NoFile << true
        << QStringList{program} << 1 << 2
        << QStringLiteral("Error : 380 Invalid property value\r\nInitization Connection to DataFile")
        << false << false << prompt << QString();
    // A text file in the program folder makes the first OpenConnection fail: an error box, no
    // IsConnected reads, no data path tried, and the end of start-up.
    QTest::newRow("first OpenConnection fails: the data path not tried")
        << false << ProgramFolderHolds::TextFile << Setting::ToDatabase << false
        << QStringList{program} << 1 << 0
        << QStringLiteral("Error : -2147221478 The data file \"{program}/OLBRAData.mdb\" cannot be used: file is not a "
                          "database (while reading the schema)\r\nInitization Connection to DataFile")
        << false << true << QString() << QString();
}

void tst_startup::startUp()
{
    QFETCH(bool, programAtRoot);
    QFETCH(ProgramFolderHolds, programFolder);
    QFETCH(Setting, setting);
    QFETCH(bool, versionRefused);
    QFETCH(QStringList, dataFiles);
    QFETCH(int, opens);
    QFETCH(int, connectedReads);
    QFETCH(QString, errorBox);
    QFETCH(bool, notFoundBox);
    QFETCH(bool, ended);
    QFETCH(QString, panel1);
    QFETCH(QString, panel2);

    // Holds the program folder and the data folder for this row only.
    QTemporaryDir folders;
    QVERIFY(folders.isValid());
    const QString programDir = folders.filePath(QStringLiteral("OLBRA"));
    // A data path of its own making, with a blank and a "." that a tidied path would lose.
    const QString dataDir = folders.filePath(QStringLiteral("Product Data"));
    QVERIFY(QDir().mkpath(programDir));
    QVERIFY(QDir().mkpath(dataDir));
    // The "/./" and the blank stay in the text written to the settings, and dataFiles is compared
    // exactly, so a tidied path would fail the row.
    const QString dataPath = dataDir + QStringLiteral("/./Lab Copy.mdb");

    if (programAtRoot) {
        // The root row would find and open a database at "/", which would change what it expects.
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/OLBRAData.mdb")), "this machine has a database at the root");
        m_desktop->programFilePath = QLatin1Char('/') + texts::ProgramName;
    } else {
        m_desktop->programFilePath = programDir + QLatin1Char('/') + texts::ProgramName;
    }

    // Kept until the test ends, so the database exists while Main runs.
    std::unique_ptr<TestDatabase> inProgramFolder;
    if (programFolder == ProgramFolderHolds::Database)
        inProgramFolder = std::make_unique<TestDatabase>(programDir + QStringLiteral("/OLBRAData.mdb"), TestDatabase::demoSql());
    else if (programFolder == ProgramFolderHolds::TextFile)
        writeFile(programDir + QStringLiteral("/OLBRAData.mdb"), QByteArrayLiteral("OLBRA reference data, exported as text\n"));
    // Every row has a database at the data path; only the setting decides whether start-up is
    // pointed at it.
    const TestDatabase atDataPath(dataDir + QStringLiteral("/Lab Copy.mdb"), TestDatabase::demoSql());

    switch (setting) {
    case Setting::NoFile:
        break;
    case Setting::NoSection:
        // CR LF line ends; the path's bytes come from encodeName, as the settings reader decodes
        // them.
        writeFile(settingsFile(), QByteArrayLiteral("[Other]\r\nDataPath=") + QFile::encodeName(dataPath) + "\r\n");
        break;
    case Setting::NoKey:
        writeFile(settingsFile(), QByteArrayLiteral("[ZRVData]\r\nLastPanel=NH\r\n"));
        break;
    case Setting::ToDatabase:
        writeFile(settingsFile(), QByteArrayLiteral("[ZRVData]\r\nDataPath=") + QFile::encodeName(dataPath) + "\r\n");
        break;
    case Setting::ToMissingFile:
        writeFile(settingsFile(), QByteArrayLiteral("[ZRVData]\r\nDataPath=") + QFile::encodeName(dataDir)
                                      + "/Moved.mdb\r\n");
        break;
    }
    // The file the ToMissingFile setting names, used to expand {data} for that row.
    QString missingPath = dataDir + QStringLiteral("/Moved.mdb");

    ConnectionLog log;
    // Every connection start-up makes logs into this one log, captured by reference.
    m_state->setConnectionFactory([&log] { return std::make_unique<CountingConnection>(log); });
    if (versionRefused)
        m_state->setWindowFactory([](modPatch::PatchState &run) { return std::make_unique<RefusingVersionWindow>(run); });

    modPatch::Main(*m_state);

    auto expand = [&](QString text) {
        text.replace(QStringLiteral("{program}"), programDir);
        // {data} is the path the setting names: Moved.mdb for ToMissingFile, otherwise the
        // database at the data path.
        text.replace(QStringLiteral("{data}"), setting == Setting::ToMissingFile ? missingPath : dataPath);
        return text;
    };
    QStringList expectedFiles;
    for (const QString &file : std::as_const(dataFiles))
        expectedFiles.append(expand(file));
    QCOMPARE(log.dataFiles, expectedFiles);
    QCOMPARE(log.opens, opens);
    QCOMPARE(log.connectedReads, connectedReads);

    QList<StandInPlatform::Box> expectedBoxes;
    // When both are expected, the error box comes before the notice.
    if (!errorBox.isEmpty())
        expectedBoxes.append({BoxKind::Failure, texts::ProgramName, expand(errorBox)});
    if (notFoundBox)
        expectedBoxes.append({BoxKind::Notice, texts::BoxTitle, texts::NoDatabase});
    QCOMPARE(m_desktop->boxes.size(), expectedBoxes.size());
    for (qsizetype i = 0; i < expectedBoxes.size(); ++i) {
        QCOMPARE(m_desktop->boxes[i].kind, expectedBoxes[i].kind);
        QCOMPARE(m_desktop->boxes[i].title, expectedBoxes[i].title);
        QCOMPARE(m_desktop->boxes[i].text, expectedBoxes[i].text);
    }
    // gPatchError is -1 and gErrAnswer is OK exactly in the rows that expect an error box;
    // otherwise both stay 0.
    QCOMPARE((*m_state).gPatchError, std::int16_t(errorBox.isEmpty() ? 0 : -1));
    QCOMPARE((*m_state).gErrAnswer, std::int16_t(errorBox.isEmpty() ? 0 : olbra::Answer::OK));
    // The platform is told to end once, and only in the rows that end.
    QCOMPARE(m_desktop->endCount, ended ? 1 : 0);
    // A script can tell "no database anywhere" from "a database that could not be used".
    if (ended)
        QCOMPARE(m_desktop->exitCodes, QList<int>{olbra::toInt(errorBox.isEmpty() ? olbra::ExitCode::NoDatabase : olbra::ExitCode::DatabaseUnusable)});
    // No exception escaped start-up to the platform.
    QVERIFY(m_desktop->uncaught.isEmpty());

    // The window came up before the search, and stays as the search left it.
    auto &window = dynamic_cast<frmUpdateMe &>(m_state->window());
    // The window is shown in every row, whether start-up ends or not.
    QVERIFY(window.isVisible());
    // The first Check1 box is checked exactly when start-up did not end; the second stays
    // unchecked in every row.
    QCOMPARE(window.Check1(0)->checkState(), ended ? Qt::Unchecked : Qt::Checked);
    QCOMPARE(window.Check1(1)->checkState(), Qt::Unchecked);
    QCOMPARE(window.statusPanelText(1), panel1);
    QCOMPARE(window.statusPanelText(2), panel2);
    // gConn holds a connection even after a failed search; it reports connected exactly when
    // start-up did not end.
    QCOMPARE((*m_state).gConn.isNone(), false);
    QCOMPARE((*m_state).gConn->IsConnected(), !ended);
}

void tst_startup::patchTextsAndVersion()
{
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    m_desktop->programFilePath = programDir.filePath(texts::ProgramName);
    const TestDatabase database(programDir.filePath(QStringLiteral("OLBRAData.mdb")), TestDatabase::demoSql());

    modPatch::Main(*m_state);

    QCOMPARE((*m_state).gPatchName, texts::PatchName);
    // The name is 50 characters long, and the history key is that same text.
    QCOMPARE((*m_state).gPatchName.size(), 50);
    QCOMPARE(m_state->historyKey(), (*m_state).gPatchName);
    QCOMPARE((*m_state).gPatchTitle, texts::PatchTitle);
    QCOMPARE((*m_state).gPatchReason, texts::PatchReason);
    // The reason ends in a blank followed by CR LF.
    QVERIFY((*m_state).gPatchReason.endsWith(QStringLiteral(" \r\n")));

    QCOMPARE(m_state->window().statusPanelText(2), QStringLiteral("Ver: 1.0.76 "));
    QCOMPARE(m_state->window().statusPanelText(2).size(), 12);
}

void tst_startup::readDataPath_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("dataPath");

    // A null QByteArray means no file is written; the next row's empty but non-null array writes
    // an empty file.
    QTest::newRow("no settings file") << QByteArray() << QString();
    QTest::newRow("empty file") << QByteArray("") << QString();
    QTest::newRow("other section only") << QByteArray("[Other]\nDataPath=/srv/olbra/OLBRAData.mdb\n") << QString();
    QTest::newRow("section without the key") << QByteArray("[ZRVData]\nLastPanel=NH\n") << QString();
    QTest::newRow("the key") << QByteArray("[ZRVData]\nDataPath=/srv/olbra/OLBRAData.mdb\n")
                             << QStringLiteral("/srv/olbra/OLBRAData.mdb");
    QTest::newRow("lines ending CR LF") << QByteArray("[ZRVData]\r\nDataPath=/srv/olbra/OLBRAData.mdb\r\n")
                                        << QStringLiteral("/srv/olbra/OLBRAData.mdb");
    QTest::newRow("backslashes, a comma and blanks kept")
        << QByteArray("[ZRVData]\nDataPath=C:\\OLBRA\\Data, old\\OLBRAData.mdb\n")
        << QStringLiteral("C:\\OLBRA\\Data, old\\OLBRAData.mdb");
    QTest::newRow("key of the next section not taken")
        << QByteArray("[ZRVData]\nLastPanel=NH\n[Other]\nDataPath=/srv/other.mdb\n") << QString();
}

void tst_startup::readDataPath()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, dataPath);

    // isNull, not isEmpty, so the "empty file" row still makes a file.
    if (!settings.isNull())
        writeFile(settingsFile(), settings);
    (*m_state).gDataPath = QStringLiteral("left from before");

    // gDataPath was set beforehand, so an empty result shows that ReadDataPath overwrote it.
    modPatch::ReadDataPath(*m_state);

    QCOMPARE((*m_state).gDataPath, dataPath);
    // ReadDataPath has to have read the per-test OLBRA.ini, not a user's settings.
    QCOMPARE(olbra::settingsFilePath(QStringLiteral("OLBRA")), settingsFile());
}

void tst_startup::readDataPathNeverWritesTheSettings()
{
    // No file: none is made.
    modPatch::ReadDataPath(*m_state);
    // Reading with no settings file makes no file.
    QCOMPARE(QDir(m_config->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // A file: left byte for byte as it was, even with an entry that reads oddly.
    const QByteArray content("; kept by OLBRA\r\n[ZRVData]\r\nDataPath=/srv/olbra\r\nOdd line\r\n");
    writeFile(settingsFile(), content);
    // Read-only for the owner, so any attempt to write it would fail as well.
    QFile::setPermissions(settingsFile(), QFile::ReadOwner | QFile::ReadUser);
    // The time taken before reading, to show that reading does not touch the file.
    const QDateTime written = QFileInfo(settingsFile()).lastModified();

    modPatch::ReadDataPath(*m_state);

    QCOMPARE((*m_state).gDataPath, QStringLiteral("/srv/olbra"));
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(QFileInfo(settingsFile()).lastModified(), written);
    // Only OLBRA.ini remains: no backup or lock file was made beside it.
    QCOMPARE(QDir(m_config->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("OLBRA.ini")});
}

void tst_startup::settingsThatAreNoSettingsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("database");
    // A large settings file is the settings reader's own case; here, what would block or never end.
    for (const char *kind : {"fifo", "/dev/zero"}) {
        // Each of the two kinds runs with and without a database beside the program, giving four
        // rows.
        QTest::addRow("%s, a database beside the program: the ready window", kind) << QString::fromLatin1(kind) << true;
        QTest::addRow("%s, no database: the notice", kind) << QString::fromLatin1(kind) << false;
    }
}

// Start-up reads the settings before it looks for the database: whatever stands where the settings
// file belongs, it reaches the ready window or its notice at once, with memory as usual.
void tst_startup::settingsThatAreNoSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, database);
    const QString path = settingsFile();
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(QFile::link(kind, path));
    }
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    m_desktop->programFilePath = programDir.filePath(texts::ProgramName);
    std::unique_ptr<TestDatabase> beside;
    if (database)
        beside = std::make_unique<TestDatabase>(programDir.filePath(QStringLiteral("OLBRAData.mdb")), TestDatabase::demoSql());

    // Should start-up block on the pipe, a writer lets it go after a while and the test fails.
    std::atomic<bool> finished = false;
    // Set only when the watchdog had to open the pipe's write end, which fails the test after Main
    // returns.
    std::atomic<bool> released = false;
    // Polls every 100 ms for up to 200 tenths, that is 20 seconds, and stops early once Main has
    // finished.
    std::thread watchdog([&] {
        for (int tenths = 0; tenths < 200 && !finished; ++tenths)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished && kind == QLatin1String("fifo")) {
            // With O_NONBLOCK, opening a pipe's write end only succeeds while a reader has it
            // open, so this releases a start-up blocked on the pipe and nothing else.
            released = true;
            ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
        }
    });
    // The window is made first, so that the memory measured is start-up's own.
    m_state->window();
    // Measured around Main alone; the window was made before.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    modPatch::Main(*m_state);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Set before join so that the watchdog stops at its next check.
    finished = true;
    watchdog.join();

    QVERIFY2(!released, "start-up waited on the settings");
    // ru_maxrss is in KiB on Linux: start-up's peak may grow by less than 16 MiB, however long
    // /dev/zero goes on.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 16 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(after.ru_maxrss - before.ru_maxrss)));
    // Whatever stands at the settings path counts as no setting.
    QCOMPARE((*m_state).gDataPath, QString());
    if (database) {
        QCOMPARE(m_state->window().statusPanelText(1), texts::ReadyStatus);
        QVERIFY(m_desktop->boxes.isEmpty());
    } else {
        QCOMPARE(m_desktop->boxes.size(), 1);
        QCOMPARE(m_desktop->boxes[0].text, texts::NoDatabase);
        QCOMPARE(m_desktop->exitCodes, QList<int>{olbra::toInt(olbra::ExitCode::NoDatabase)});
    }
    QFile::remove(path);
}

// QTEST_MAIN makes the application the window's widgets need.
QTEST_MAIN(tst_startup)
#include "tst_startup.moc"
