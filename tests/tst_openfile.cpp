// How the built program opens the product database from the command line, where the file's name,
// its folder or what a crash left beside it stand in the way: it reports the truth or refuses by
// name, and writes nothing where nothing may be written. The program is started by the bytes of its
// arguments and environment, so that names that are not UTF-8 reach it as a shell would pass them.
#include "data/Failure.h"
#include "support/Leftovers.h"
#include "support/PatchTexts.h"
#include "support/ProgramRun.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Result = ProgramRun;

QByteArray bytesOf(const QByteArray &path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

bool writeBytes(const QByteArray &path, const QByteArray &bytes, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// A change to organism record 1 that a crash left unfinished, with a journal beside the file: read
// as it stands, the record would carry the patch's percentages.
bool leaveAnUnfinishedPatch(const QByteArray &path)
{
    return dieMidway(path, "PRAGMA cache_size = 2; BEGIN; UPDATE NHBASE SET PRO = 98, RES = 4 WHERE ID = 1;"
                           "CREATE TABLE big (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                           " INSERT INTO big SELECT printf('%.900d', i) FROM n;");
}

// A writer in log mode that dies with its change committed to the log, never copied back: the log
// and its index stay beside the database.
bool leaveALog(const QByteArray &path)
{
    return dieMidway(path, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; UPDATE NHBASE SET Organism = Organism;");
}

// Every file of the folder with its bytes.
QMap<QByteArray, QByteArray> filesIn(const QByteArray &folder)
{
    QMap<QByteArray, QByteArray> files;
    for (const QString &name : QDir(QFile::decodeName(folder)).entryList(QDir::Files | QDir::Hidden))
        files[QFile::encodeName(name)] = bytesOf(folder + '/' + QFile::encodeName(name));
    return files;
}

} // namespace

class tst_openfile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QByteArray root() const { return QFile::encodeName(m_dir.path()); }
    QByteArray config() const { return root() + "/config"; }
    QByteArray program() const { return root() + "/program/OLBRADURADIRURI"; }

    // A folder of the test's, by its bytes, that user nobody may enter; emptied first.
    QByteArray freshFolder(const QByteArray &name) const
    {
        const QByteArray folder = root() + '/' + name;
        clear(folder);
        if (::mkdir(folder.constData(), 0755) != 0)
            qWarning("cannot make %s", folder.constData());
        return folder;
    }

    static void clear(const QByteArray &folder)
    {
        ::chmod(folder.constData(), 0755);
        DIR *entries = ::opendir(folder.constData());
        if (!entries)
            return;
        while (const dirent *entry = ::readdir(entries))
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                ::unlink((folder + '/' + entry->d_name).constData());
        ::closedir(entries);
        ::rmdir(folder.constData());
    }

    // The demo database made at `path`, by its bytes.
    bool makeDatabase(const QByteArray &path, const QString &changes = {}) const
    {
        const QString made = m_dir.filePath(QStringLiteral("made.mdb"));
        QFile::remove(made);
        { TestDatabase db(made, TestDatabase::demoSql() + changes); }
        return ::rename(QFile::encodeName(made).constData(), path.constData()) == 0;
    }

    void writeSettings(const QByteArray &dataPath) const
    {
        QVERIFY(writeBytes(config() + "/OLBRA.ini", "[ZRVData]\nDataPath=" + dataPath + "\n"));
    }

    // One run of the program (the copy of the test's, or the one `at`), as user nobody when asked
    // and the tests run as root, who is not held back by file modes.
    Result run(const QList<QByteArray> &arguments, bool asAnotherUser = false, const QByteArray &at = {}) const
    {
        ProgramStart start;
        start.program = at.isEmpty() ? program() : at;
        start.arguments = arguments;
        start.configHome = config();
        start.asAnotherUser = asAnotherUser;
        return runProgram(start);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QCOMPARE(::chmod(root().constData(), 0755), 0);
        for (const QByteArray &folder : {config(), root() + "/program"})
            QCOMPARE(::mkdir(folder.constData(), 0777), 0);
        QVERIFY(QFile::copy(QStringLiteral(OLBRA_PROGRAM), QFile::decodeName(program())));
    }

    void cleanup() { ::unlink((config() + "/OLBRA.ini").constData()); }

    void statusReadsPastWhatACrashLeft_data()
    {
        QTest::addColumn<bool>("journal");     // else a database in log mode, closed well
        QTest::addColumn<bool>("readOnlyFolder"); // and the program run by another user
        QTest::newRow("a crash's journal") << true << false;
        QTest::newRow("a crash's journal, a folder it cannot write") << true << true;
        QTest::newRow("log mode, a folder it cannot write") << false << true;
    }

    // --status tells what the next Apply would find, and writes nothing beside the file.
    void statusReadsPastWhatACrashLeft()
    {
        QFETCH(bool, journal);
        QFETCH(bool, readOnlyFolder);

        const QByteArray folder = freshFolder("crash");
        const QByteArray path = folder + "/OLBRAData.mdb";
        QVERIFY(makeDatabase(path, journal ? QString() : QStringLiteral("PRAGMA journal_mode = WAL;")));
        if (journal)
            QVERIFY(leaveAnUnfinishedPatch(path));
        QCOMPARE(QFileInfo::exists(QFile::decodeName(path + "-journal")), journal);
        const QMap<QByteArray, QByteArray> before = filesIn(folder);
        if (readOnlyFolder)
            QCOMPARE(::chmod(folder.constData(), 0555), 0);

        const Result result = run({"--status", "--database", path}, readOnlyFolder);
        QCOMPARE(::chmod(folder.constData(), 0755), 0);
        // Nothing stands in the way of reading; what stands in Apply's way is told.
        if (readOnlyFolder)
            QVERIFY2(result.err.endsWith(QStringLiteral("\nOLBRADURADIRURI: Apply would open the data file to write\n")), qPrintable(result.err));
        else
            QCOMPARE(result.err, QString());
        // Another user may not write the file: --status ends with the code Apply would end with.
        QCOMPARE(result.exitCode, readOnlyFolder ? 6 : 4);
        QVERIFY2(result.out.contains(readOnlyFolder ? QStringLiteral("Apply would fail: error %1: ").arg(olbra::ErrorCode::fromEngine(SQLITE_READONLY))
                                                    : QStringLiteral("Apply would write the record, the stamp and a history row.\n")),
                 qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("NHBASE ID = 1: PRO 100 (the patch's: 98), not the patch's\n")), qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("State: not applied\n")), qPrintable(result.out));
        QVERIFY(filesIn(folder) == before);
    }

    void aReaderMayAskAndFindNothingToDo_data()
    {
        QTest::addColumn<bool>("readOnlyFile"); // else a folder that cannot be written
        QTest::addColumn<QByteArray>("option");
        for (const bool file : {true, false})
            for (const char *option : {"--status", "--apply"})
                QTest::addRow("%s, %s", file ? "a file it may only read" : "a folder it cannot write", option) << file << QByteArray(option);
    }

    // An account that may read but not write, on a database that carries the patch: asking ends
    // with 0, and so does --apply, which has nothing to write and needs no write access for it.
    void aReaderMayAskAndFindNothingToDo()
    {
        QFETCH(bool, readOnlyFile);
        QFETCH(QByteArray, option);
        const QByteArray folder = freshFolder("read-only, applied");
        const QByteArray path = folder + "/OLBRAData.mdb";
        QVERIFY(makeDatabase(path, QStringLiteral("UPDATE NHBASE SET PRO = 98, RES = 4, MLF = 0.9408 WHERE ID = 1;"
                                                  "UPDATE Panels SET lastupdated = '2008-01-18', DBVersion = '2.08' WHERE panelcode = 'NH';"
                                                  "INSERT INTO updates VALUES ('2008-02-01', 0, 76, '%1');"
                                                  "INSERT INTO updates VALUES ('2009-01-01', 0, 80, 'Patch NF0109');")
                                        .arg(texts::PatchName)));
        QCOMPARE(::chmod(path.constData(), readOnlyFile ? 0444 : 0666), 0);
        QCOMPARE(::chmod(folder.constData(), readOnlyFile ? 0777 : 0555), 0);
        const QMap<QByteArray, QByteArray> before = filesIn(folder);

        const Result result = run({option, "--json", "--database", path}, true);
        QCOMPARE(::chmod(folder.constData(), 0755), 0);
        QCOMPARE(result.exitCode, 0);
        const QJsonObject report = QJsonDocument::fromJson(result.out.toUtf8()).object();
        QCOMPARE(report.value("action"), QJsonValue("nothing"));
        QCOMPARE(report.value("changed"), QJsonValue(false));
        QCOMPARE(report.value("errors").toArray(), QJsonArray());
        QVERIFY(filesIn(folder) == before);
    }

    void aLogThatBelongsToAnotherUser_data()
    {
        QTest::addColumn<QByteArray>("option");
        QTest::newRow("--status") << QByteArray("--status");
        QTest::newRow("--apply") << QByteArray("--apply");
    }

    // A database in log mode whose log and index another user left and this one may not write: the
    // engine would only read it, so --apply refuses at once, and --status says so beforehand, with
    // the same code; nothing is written.
    void aLogThatBelongsToAnotherUser()
    {
        QFETCH(QByteArray, option);
        if (geteuid() != 0)
            QSKIP("only root can leave files of its own for another user");
        const QByteArray folder = freshFolder("another's log");
        const QByteArray path = folder + "/OLBRAData.mdb";
        QVERIFY(makeDatabase(path));
        QVERIFY(leaveALog(path));
        QVERIFY(QFileInfo::exists(QFile::decodeName(path + "-wal")) && QFileInfo::exists(QFile::decodeName(path + "-shm")));
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
        QCOMPARE(::chmod(path.constData(), 0666), 0);
        for (const char *beside : {"-wal", "-shm"})
            QCOMPARE(::chmod((path + beside).constData(), 0644), 0);
        const QMap<QByteArray, QByteArray> before = filesIn(folder);

        const Result result = run({option, "--json", "--database", path}, true);
        QCOMPARE(::chmod(folder.constData(), 0755), 0);
        QCOMPARE(result.exitCode, 6);
        const QJsonObject report = QJsonDocument::fromJson(result.out.toUtf8()).object();
        QCOMPARE(report.value("reason"), QJsonValue("read-only"));
        QCOMPARE(report.value("action"), QJsonValue("fail"));
        QCOMPARE(report.value("errors").toArray().first().toObject().value("description"),
                 QJsonValue(QStringLiteral("The data file \"%1\" cannot be used: no permission to write \"%1-wal\" beside it (the database "
                                           "engine's log)")
                                .arg(QFile::decodeName(path))));
        QVERIFY(filesIn(folder) == before);
    }

    void aPlaceThatCannotBeWritten_data()
    {
        QTest::addColumn<bool>("readOnlyFile"); // else a folder that cannot be written
        QTest::addColumn<QByteArray>("option");
        QTest::newRow("a file it may only read, --status") << true << QByteArray("--status");
        QTest::newRow("a file it may only read, --apply") << true << QByteArray("--apply");
        QTest::newRow("a folder it cannot write, --status") << false << QByteArray("--status");
        QTest::newRow("a folder it cannot write, --apply") << false << QByteArray("--apply");
    }

    // Apply on a file that cannot be written, or whose folder cannot take the engine's journal, is
    // refused at the open, by name, before anything is read or written; --status tells the same
    // end beforehand and ends with the same code.
    void aPlaceThatCannotBeWritten()
    {
        QFETCH(bool, readOnlyFile);
        QFETCH(QByteArray, option);
        const QByteArray folder = freshFolder("read-only place");
        const QByteArray path = folder + "/OLBRAData.mdb";
        QVERIFY(makeDatabase(path));
        QCOMPARE(::chmod(path.constData(), readOnlyFile ? 0444 : 0666), 0);
        const QByteArray bytes = bytesOf(path);
        QCOMPARE(::chmod(folder.constData(), readOnlyFile ? 0777 : 0555), 0);

        const Result result = run({option, "--database", path}, true);
        QCOMPARE(::chmod(folder.constData(), 0755), 0);
        QCOMPARE(result.exitCode, 6);
        const QString refusal = readOnlyFile
            ? QStringLiteral("The data file \"%1\" cannot be used: no permission to write it").arg(QFile::decodeName(path))
            : QStringLiteral("The data file \"%1\" cannot be used: the folder \"%2\" that holds it cannot be written "
                             "(the database engine keeps its journal there)")
                  .arg(QFile::decodeName(path), QFile::decodeName(folder));
        const int number = olbra::ErrorCode::fromEngine(readOnlyFile ? SQLITE_READONLY : SQLITE_READONLY_DIRECTORY);
        // Standard error tells the failure the same way in both modes: --status under the step
        // Apply would fail at.
        QVERIFY2(result.err.contains(QStringLiteral("Error : %1 %2").arg(number).arg(refusal)), qPrintable(result.err));
        if (option == "--status") {
            QVERIFY2(result.err.endsWith(QStringLiteral("\nOLBRADURADIRURI: Apply would open the data file to write\n")), qPrintable(result.err));
            QVERIFY2(result.out.contains(QStringLiteral("State: not applied\n")), qPrintable(result.out));
            QVERIFY2(result.out.contains(QStringLiteral("Apply would fail: error %1: %2\n").arg(number).arg(refusal)), qPrintable(result.out));
        }
        // A script reads the same from the JSON: the reason, and the engine's refusal in errors.
        QCOMPARE(::chmod(folder.constData(), readOnlyFile ? 0777 : 0555), 0);
        const Result json = run({option, "--json", "--database", path}, true);
        QCOMPARE(::chmod(folder.constData(), 0755), 0);
        QCOMPARE(json.exitCode, 6);
        const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(report.value("reason"), QJsonValue("read-only"));
        QCOMPARE(report.value("errors").toArray().first().toObject().value("number"), QJsonValue(number));
        QVERIFY(bytesOf(path) == bytes);
        QCOMPARE(filesIn(folder).keys(), QList<QByteArray>{"OLBRAData.mdb"});
    }

    void pathsThatAreNotUtf8_data()
    {
        QTest::addColumn<QString>("where"); // how the program is led to the database
        QTest::addColumn<bool>("beside");   // a database beside the program, in a folder named in Latin-1
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("refused");  // told the path is not valid UTF-8

        QTest::newRow("--database names it") << "argument" << false << 6 << true;
        QTest::newRow("the DataPath setting names it") << "setting" << false << 6 << true;
        QTest::newRow("beside the program") << "program" << true << 6 << true;
        QTest::newRow("the program's folder holds none: the setting is tried") << "program" << false << 4 << false;
    }

    // A name that is not UTF-8 is refused with that reason, wherever it comes from; never taken for
    // a missing file.
    void pathsThatAreNotUtf8()
    {
        QFETCH(QString, where);
        QFETCH(bool, beside);
        QFETCH(int, exitCode);
        QFETCH(bool, refused);

        const QByteArray latin1 = freshFolder("caf\xe9");
        const QByteArray inLatin1 = latin1 + "/OLBRAData.mdb";
        const QByteArray elsewhere = freshFolder("elsewhere") + "/OLBRAData.mdb";
        QByteArray at;
        QList<QByteArray> arguments{"--status"};
        if (where == QLatin1String("argument")) {
            QVERIFY(makeDatabase(inLatin1));
            arguments << "--database" << inLatin1;
        } else if (where == QLatin1String("setting")) {
            QVERIFY(makeDatabase(inLatin1));
            writeSettings(inLatin1);
        } else {
            at = latin1 + "/OLBRADURADIRURI";
            QVERIFY(writeBytes(at, bytesOf(program()), 0755));
            if (beside)
                QVERIFY(makeDatabase(inLatin1));
            QVERIFY(makeDatabase(elsewhere));
            writeSettings(elsewhere);
        }

        const Result result = run(arguments, false, at);
        clear(latin1);
        QCOMPARE(result.exitCode, exitCode);
        const QString notUtf8 = QStringLiteral("The data file path \"%1\" is not valid UTF-8").arg(QString::fromUtf8(inLatin1));
        QVERIFY2(result.err.contains(notUtf8) == refused, qPrintable(result.err));
        if (!refused)
            QVERIFY2(result.out.contains(QStringLiteral("Product database: %1\n").arg(QFile::decodeName(elsewhere))), qPrintable(result.out));
    }

    // A damaged page of a table the patch reads, met after the open: the report names the file.
    void aDamagedPageNamesTheFile()
    {
        const QByteArray folder = freshFolder("damaged");
        const QByteArray path = folder + "/OLBRAData.mdb";
        QVERIFY(makeDatabase(path));
        const int page = DatabaseReader(QFile::decodeName(path)).scalar(QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = 'NHBASE'")).toInt();
        QVERIFY(page > 1);
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 pageSize = DatabaseReader(QFile::decodeName(path)).scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
        QVERIFY(file.seek((page - 1) * pageSize));
        QCOMPARE(file.write(QByteArray(pageSize, '\xA5')), pageSize);
        file.close();
        const QByteArray bytes = bytesOf(path);

        for (const QByteArray &command : {QByteArray("--status"), QByteArray("--apply")}) {
            const Result result = run({command, "--database", path});
            // Both say the file could not be read: --status foretells --apply.
            QCOMPARE(result.exitCode, 6);
            const QString damaged = QStringLiteral("The data file \"%1\" is damaged: database disk image is malformed (while ").arg(QFile::decodeName(path));
            QVERIFY2(result.err.contains(damaged), qPrintable(command + ": " + result.err));
            QVERIFY(bytesOf(path) == bytes);
        }
    }
};

QTEST_GUILESS_MAIN(tst_openfile)
#include "tst_openfile.moc"
