// The per-user settings reader: where the file is, and what GetSetting reads from it. The tests
// point HOME and XDG_CONFIG_HOME at folders of their own, never at the user's settings.
#include "data/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Each slot is one Qt Test case; a slot ending in _data fills the rows for the slot of the same
// name without that suffix, which runs once per row.
class tst_Settings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void settingsFilePath_data();
    void settingsFilePath();
    void getSetting_data();
    void getSetting();
    void missingFileReadsEmptyAndMakesNothing();
    void settingsFileThatIsAFolder();
    void settingsFileThatIsNoRegularFile_data();
    void settingsFileThatIsNoRegularFile();
    void onlyTheFirstMebibyteIsRead_data();
    void onlyTheFirstMebibyteIsRead();
    void readsFromHomeWhenXdgIsUnset();
    void readsFromAFolderThatIsNotUtf8();

private:
    void writeSettings(const QByteArray &content) const;

    // Stands for HOME for the whole run; QTemporaryDir removes the folder when the test object
    // goes.
    QTemporaryDir m_home;
    // Stands for XDG_CONFIG_HOME; writeSettings and cleanup both work on OLBRA.ini inside it.
    QTemporaryDir m_config;
};

void tst_Settings::initTestCase()
{
    // The environment must not point at a folder that failed to be made; a failure in initTestCase
    // stops every test from running.
    QVERIFY(m_home.isValid() && m_config.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_Settings::cleanup()
{
    // Several tests unset or change HOME and XDG_CONFIG_HOME; putting both back after every test
    // keeps one test's environment out of the next.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // The settings path may hold a file, a pipe, a link or a folder after a test; QFile::remove
    // takes the first three, and the QDir call takes the folder left by settingsFileThatIsAFolder.
    QFile::remove(m_config.filePath(QStringLiteral("OLBRA.ini")));
    QDir(m_config.filePath(QStringLiteral("OLBRA.ini"))).removeRecursively();
}

void tst_Settings::writeSettings(const QByteArray &content) const
{
    // m_config is where XDG_CONFIG_HOME points unless a test changed it, so GetSetting with the
    // name OLBRA finds this file.
    QFile file(m_config.filePath(QStringLiteral("OLBRA.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // write returns the number of bytes written, so a short write shows up as a mismatch.
    QCOMPARE(file.write(content), content.size());
}

void tst_Settings::settingsFilePath_data()
{
    // true puts the expanded xdgConfigHome into XDG_CONFIG_HOME, false removes the variable.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("xdgConfigHome"); // @home and @config stand for the test's folders
    QTest::addColumn<QString>("home");          // HOME; "(unset)" for none
    QTest::addColumn<QString>("path");          // @account: the home of the account in the password database

    // Expected rule, row by row: an absolute, non-empty XDG_CONFIG_HOME wins; otherwise HOME plus
    // /.config; with HOME unset or empty, the account's home plus /.config.
    QTest::newRow("XDG_CONFIG_HOME set") << true << "@config" << "@home" << "@config/OLBRA.ini";
    QTest::newRow("XDG_CONFIG_HOME unset") << false << "" << "@home" << "@home/.config/OLBRA.ini";
    QTest::newRow("XDG_CONFIG_HOME empty") << true << "" << "@home" << "@home/.config/OLBRA.ini";
    // A relative XDG_CONFIG_HOME counts as unset, so the HOME fallback is taken.
    QTest::newRow("XDG_CONFIG_HOME relative") << true << "config" << "@home" << "@home/.config/OLBRA.ini";
    // HOME expands to the folder plus a trailing slash, and the expected path still has a single
    // separator before .config.
    QTest::newRow("HOME ending in a slash") << false << "" << "@home/" << "@home/.config/OLBRA.ini";
    QTest::newRow("HOME unset: the account's home") << false << "" << "(unset)" << "@account/.config/OLBRA.ini";
    QTest::newRow("HOME empty: the account's home") << false << "" << "" << "@account/.config/OLBRA.ini";
    QTest::newRow("HOME unset, XDG_CONFIG_HOME set") << true << "@config" << "(unset)" << "@config/OLBRA.ini";
    // A HOME of "/" must give "/.config/OLBRA.ini", not one beginning with two slashes.
    QTest::newRow("HOME the root folder") << false << "" << "/" << "/.config/OLBRA.ini";
}

void tst_Settings::settingsFilePath()
{
    QFETCH(bool, set);
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, home);
    QFETCH(QString, path);

    // The password database entry of the running user gives the home that @account expands to.
    const passwd *account = getpwuid(getuid());
    QVERIFY(account && account->pw_dir);
    // If the account's home were m_home, the fallback rows could not tell the account's home from
    // HOME.
    QVERIFY(QFile::decodeName(account->pw_dir) != m_home.path());
    // Replaces each placeholder with a real folder; with m_home at /tmp/h,
    // "@home/.config/OLBRA.ini" becomes "/tmp/h/.config/OLBRA.ini".
    const auto expand = [&](QString text) {
        return text.replace(QStringLiteral("@home"), m_home.path())
            .replace(QStringLiteral("@config"), m_config.path())
            .replace(QStringLiteral("@account"), QFile::decodeName(account->pw_dir));
    };
    // Setting an empty value is not the same as unsetting: the "empty" row keeps the variable
    // present with no text.
    if (set)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(expand(xdgConfigHome)));
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (home == QLatin1String("(unset)"))
        qunsetenv("HOME");
    else
        qputenv("HOME", QFile::encodeName(expand(home)));
    // The file name is the given name with .ini added, as every row's expected path shows.
    QCOMPARE(olbra::settingsFilePath(QStringLiteral("OLBRA")), expand(path));
}

void tst_Settings::getSetting_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Most rows ask for this section and key; the rows about case pass their own.
    const QString section = QStringLiteral("ZRVData");
    const QString key = QStringLiteral("DataPath");
    QTest::newRow("the setting") << QByteArray("[ZRVData]\nDataPath=C:\\OLBRA\\OLBRAData.mdb\n") << section << key
                                 << "C:\\OLBRA\\OLBRAData.mdb";
    QTest::newRow("missing section") << QByteArray("[Other]\nDataPath=/data\n") << section << key << "";
    QTest::newRow("missing key") << QByteArray("[ZRVData]\nDataDir=/data\n") << section << key << "";
    QTest::newRow("empty file") << QByteArray() << section << key << "";
    // Section and key names match without regard to case, on both the file's side and the
    // caller's.
    QTest::newRow("section in another case") << QByteArray("[zrvdata]\nDataPath=/data\n") << section << key << "/data";
    QTest::newRow("key in another case") << QByteArray("[ZRVData]\nDATAPATH=/data\n") << section << key << "/data";
    QTest::newRow("asked in another case") << QByteArray("[ZRVData]\nDataPath=/data\n") << "ZRVDATA" << "datapath" << "/data";
    QTest::newRow("value keeps its case") << QByteArray("[ZRVData]\nDataPath=/Data/OLBRA\n") << section << key << "/Data/OLBRA";
    // Blanks and tabs around the brackets, the names and the value are dropped; blanks inside the
    // value stay, as the next row shows.
    QTest::newRow("blanks around names and value") << QByteArray("  [ ZRVData ]  \n\t DataPath  =  /data/olbra  \n") << section << key
                                                   << "/data/olbra";
    QTest::newRow("blank inside the value") << QByteArray("[ZRVData]\nDataPath=/my data/OLBRA\n") << section << key << "/my data/OLBRA";
    // Everything after the first equals sign is the value, so a comma, a later equals sign or a
    // semicolon stays in it.
    QTest::newRow("comma in the value") << QByteArray("[ZRVData]\nDataPath=/data,old\n") << section << key << "/data,old";
    QTest::newRow("equals sign in the value") << QByteArray("[ZRVData]\nDataPath=/data=x\n") << section << key << "/data=x";
    QTest::newRow("semicolon in the value") << QByteArray("[ZRVData]\nDataPath=/data;x\n") << section << key << "/data;x";
    // One pair of double quotes around the value is taken off; the blank between them stays.
    QTest::newRow("quoted value") << QByteArray("[ZRVData]\nDataPath=\"C:\\Program Files\\OLBRA\"\n") << section << key
                                  << "C:\\Program Files\\OLBRA";
    QTest::newRow("empty value") << QByteArray("[ZRVData]\nDataPath=\n") << section << key << "";
    // Only keys between the asked section's header and the next header count; keys before any
    // header or in other sections are ignored.
    QTest::newRow("the key in an earlier section") << QByteArray("[Other]\nDataPath=wrong\n[ZRVData]\nDataPath=right\n") << section << key
                                                   << "right";
    QTest::newRow("the key in a later section") << QByteArray("[ZRVData]\nOther=1\n[Next]\nDataPath=wrong\n") << section << key << "";
    QTest::newRow("the key before any section") << QByteArray("DataPath=wrong\n[ZRVData]\n") << section << key << "";
    // When a key repeats in its section, the first one wins.
    QTest::newRow("the first of two") << QByteArray("[ZRVData]\nDataPath=first\nDataPath=second\n") << section << key << "first";
    // A line beginning with a semicolon or a hash is a comment.
    QTest::newRow("commented out") << QByteArray("[ZRVData]\n;DataPath=semicolon\n#DataPath=hash\n") << section << key << "";
    // The CR of a CR LF line end is not part of the value.
    QTest::newRow("Windows line ends") << QByteArray("[ZRVData]\r\nDataPath=/data\r\n") << section << key << "/data";
    QTest::newRow("no line end at the end") << QByteArray("[ZRVData]\nDataPath=/data") << section << key << "/data";
    // A leading byte order mark must not hide the first section header.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[ZRVData]\nDataPath=/data\n") << section << key << "/data";
    QTest::newRow("UTF-8 value") << QByteArray("[ZRVData]\nDataPath=/donn\xC3\xA9""es/OLBRA\n") << section << key
                                 << QString::fromUtf8("/donn\xC3\xA9""es/OLBRA");
    // Each byte that is not UTF-8 is told, not dropped: the data connection recognizes the path.
    QTest::newRow("Latin-1 value") << QByteArray("[ZRVData]\nDataPath=/donn\xE9""es/caf\xE9\n") << section << key
                                   << QStringLiteral("/donn\uFFFDes/caf\uFFFD");
    // Bytes that are not UTF-8 inside a comment do not disturb the lines that follow.
    QTest::newRow("Latin-1 in a comment, not in the value") << QByteArray("; donn\xE9""es\n[ZRVData]\nDataPath=/data\n") << section << key
                                                            << "/data";
    // A header without its closing bracket does not open the section, so the key after it belongs
    // to no section.
    QTest::newRow("unclosed section header") << QByteArray("[ZRVData\nDataPath=/data\n") << section << key << "";
    // A line without an equals sign is skipped, and the next line is still read.
    QTest::newRow("line without equals sign") << QByteArray("[ZRVData]\nDataPath\nDataPath=/data\n") << section << key << "/data";
}

void tst_Settings::getSetting()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    writeSettings(content);
    // The same call shape as start-up uses: the name without .ini, then section and key.
    QCOMPARE(olbra::GetSetting(QStringLiteral("OLBRA"), section, key), value);
    // Reading writes nothing back.
    QFile file(m_config.filePath(QStringLiteral("OLBRA.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes read back must equal those written, so reading left the file as it was.
    QCOMPARE(file.readAll(), content);
}

void tst_Settings::missingFileReadsEmptyAndMakesNothing()
{
    // Hidden entries are listed too, so that a dot file made by reading would show as a
    // difference.
    const QStringList before = QDir(m_config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // cleanup removed OLBRA.ini, so no settings file exists here.
    QCOMPARE(olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath")), QString());
    QCOMPARE(QDir(m_config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

void tst_Settings::settingsFileThatIsAFolder()
{
    // cleanup takes this folder away again with removeRecursively.
    QVERIFY(QDir(m_config.path()).mkdir(QStringLiteral("OLBRA.ini")));
    QCOMPARE(olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath")), QString());
}

void tst_Settings::settingsFileThatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    // With no writer, a plain open of the pipe for reading would wait forever.
    QTest::newRow("a named pipe nobody writes to") << "fifo";
    // Reading /dev/zero never reaches an end of file.
    QTest::newRow("a device without end") << "/dev/zero";
    QTest::newRow("a device that is empty") << "/dev/null";
}

// Start-up reads the settings before anything else: such a file must neither hold it up nor fill
// its memory, and counts as no setting.
void tst_Settings::settingsFileThatIsNoRegularFile()
{
    QFETCH(QString, kind);
    const QString path = m_config.filePath(QStringLiteral("OLBRA.ini"));
    // The pipe is made in place; the devices are reached through a symbolic link at the settings
    // path.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(kind, path));

    // Reading runs on its own thread so that a read that blocks cannot hold up the test thread;
    // wait_for bounds the wait.
    auto reading = std::async(std::launch::async, [] {
        return olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath"));
    });
    // Twenty seconds is the longest the test waits before it counts the read as hung.
    const bool returned = reading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Only the pipe can be released this way: opening its write end and closing it at once lets a
    // reader blocked in open go on and then see end of file.
    if (!returned && kind == QLatin1String("fifo")) {
        // Let the blocked reader go, so that the test can end and report.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        ::close(writer);
    }
    QVERIFY2(returned, "reading the settings did not return");
    // Any of these three counts as no setting, so the value must be empty.
    QCOMPARE(reading.get(), QString());
}

void tst_Settings::onlyTheFirstMebibyteIsRead_data()
{
    // The padding is written in whole 1024-byte lines, so it is rounded down to a multiple of
    // 1024.
    QTest::addColumn<qsizetype>("padding"); // bytes of comment lines before the section
    QTest::addColumn<QString>("value");
    // 100 * 1024 = 102400 bytes, exactly 100 lines, so the section begins at byte 102400, inside
    // the first 1048576.
    QTest::newRow("the setting within the first MiB of 50 MB") << qsizetype(100 * 1024) << "/data/olbra";
    // 2 * 1024 * 1024 = 2097152 bytes, 2048 lines, so the section begins past the first MiB and
    // must not be found.
    QTest::newRow("the setting beyond the first MiB of 50 MB") << qsizetype(2 * 1024 * 1024) << "";
}

void tst_Settings::onlyTheFirstMebibyteIsRead()
{
    QFETCH(qsizetype, padding);
    QFETCH(QString, value);
    // Written a piece at a time, so that the test's own memory stays small.
    QFile file(m_config.filePath(QStringLiteral("OLBRA.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray setting = QByteArrayLiteral("[ZRVData]\nDataPath=/data/olbra\n");
    // 1023 semicolons and a line end make one 1024-byte comment line.
    const QByteArray piece = QByteArray(1023, ';') + '\n';
    qsizetype written = 0;
    // Stops before a line would pass the padding.
    for (; written + piece.size() <= padding; written += piece.size())
        QCOMPARE(file.write(piece), piece.size());
    QCOMPARE(file.write(setting), setting.size());
    // written now counts the setting; filler follows until 50000000 bytes are reached, so the file
    // ends less than one line beyond that.
    for (written += setting.size(); written < 50 * 1000 * 1000; written += piece.size())
        QCOMPARE(file.write(piece), piece.size());
    // Closing flushes the file before GetSetting opens it.
    file.close();

    // ru_maxrss is the peak resident size in KiB on Linux; 16 * 1024 KiB is 16 MiB, well under the
    // roughly 50 MB file.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QCOMPARE(olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath")), value);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Peak memory grows by a few MiB at most, never by the file's size.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 16 * 1024,
             qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(after.ru_maxrss - before.ru_maxrss)));
}

void tst_Settings::readsFromHomeWhenXdgIsUnset()
{
    // With XDG_CONFIG_HOME gone, the file must come from HOME/.config, and HOME is m_home as
    // initTestCase and cleanup set it.
    qunsetenv("XDG_CONFIG_HOME");
    // A decoy in m_config: reading "wrong" would mean the removed variable was still followed.
    writeSettings("[ZRVData]\nDataPath=wrong\n");
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral(".config")));
    QFile file(m_home.filePath(QStringLiteral(".config/OLBRA.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[ZRVData]\nDataPath=/from/home\n");
    file.close();

    QCOMPARE(olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath")), QStringLiteral("/from/home"));
    // cleanup only clears m_config, so this file is removed here.
    QVERIFY(file.remove());
}

// The settings file is reached by the bytes of the environment: a folder named in Latin-1 holds it
// as well as any other.
void tst_Settings::readsFromAFolderThatIsNotUtf8()
{
    // The folder name is kept as bytes, with a byte that is not UTF-8; the POSIX calls below take
    // those bytes as they are, without turning the name into a QString.
    const QByteArray folder = QFile::encodeName(m_config.path()) + "/r\xE9glages";
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    const int fd = ::open((folder + "/OLBRA.ini").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    const QByteArray content("[ZRVData]\nDataPath=/from/latin-1\n");
    QCOMPARE(::write(fd, content.constData(), static_cast<size_t>(content.size())), static_cast<ssize_t>(content.size()));
    ::close(fd);
    // XDG_CONFIG_HOME gets the raw bytes, not a decoded name.
    qputenv("XDG_CONFIG_HOME", folder);

    // The value is taken before the folder is removed and compared after, so the folder goes even
    // when the comparison fails.
    const QString value = olbra::GetSetting(QStringLiteral("OLBRA"), QStringLiteral("ZRVData"), QStringLiteral("DataPath"));
    ::unlink((folder + "/OLBRA.ini").constData());
    ::rmdir(folder.constData());
    QCOMPARE(value, QStringLiteral("/from/latin-1"));
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
