// The audit line as text, from the facts alone: what a hostile value can do to it, and whether the
// log's socket still takes it whole.
#include "desktop/AuditLog.h"
#include "patch/AuditLine.h"
#include "patch/PatchTable.h"

#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

using modPatch::AuditFacts;
using modPatch::PatchedField;
using olbra::Variant;

namespace {

const olbra::ProgramFacts::Identity LabUser{1000, QStringLiteral("lab"), 0, QStringLiteral("root"), 1000u, QStringLiteral("lab")};

// An Apply that found the NH row's date as `lastupdated` and wrote the patch's.
AuditFacts applyFinding(const Variant &lastupdated)
{
    AuditFacts facts;
    facts.database = QStringLiteral("/srv/olbra/OLBRAData.mdb");
    facts.found = QList<PatchedField>{{modPatch::Part::Record, QStringLiteral("NHBASE"), QStringLiteral("ID = 1"), QStringLiteral("PRO"), Variant::ofLong(100), Variant::ofLong(98)},
                                      {modPatch::Part::Stamp, QStringLiteral("Panels"), QStringLiteral("panelcode = 'NH'"), QStringLiteral("lastupdated"), lastupdated,
                                       Variant::ofText(QStringLiteral("2008-01-18"))}};
    facts.historyLast = false;
    facts.written = {true, true, false};
    facts.outcome = modPatch::Outcome::Applied;
    facts.decision.exit = olbra::ExitCode::Normal;
    return facts;
}

// Whether a datagram of `bytes` goes through a local datagram socket whole, as the log's does.
bool datagramFits(const QByteArray &bytes)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    const ssize_t sent = ::send(pair[0], bytes.constData(), bytes.size(), MSG_DONTWAIT);
    ::close(pair[0]);
    ::close(pair[1]);
    return sent == bytes.size();
}

} // namespace

class tst_auditline : public QObject {
    Q_OBJECT

private slots:
    // Whatever a value holds, the line stays one line of its own fields, and it fits the socket.
    void aValueCannotBreakOrDropTheLine_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");

        QTest::newRow("a date") << "2007-09-03" << "found.Panels.lastupdated=\"2007-09-03\"";
        QTest::newRow("right-to-left override") << QStringLiteral("2007\u202E-09-03") << "found.Panels.lastupdated=\"2007\\u202e-09-03\"";
        QTest::newRow("zero-width space") << QStringLiteral("2007\u200B-09-03") << "found.Panels.lastupdated=\"2007\\u200b-09-03\"";
        QTest::newRow("a forged field") << "x\" outcome=\"forged\" exit=0\n" << "found.Panels.lastupdated=\"x\\\" outcome=\\\"forged\\\" exit=0\\x0a\"";
        QTest::newRow("a NUL") << QString::fromUtf16(u"2007\0-09", 8) << "found.Panels.lastupdated=\"2007\\x00-09\"";
        QTest::newRow("250,000 characters") << QString(250000, u'9') << QStringLiteral("found.Panels.lastupdated=\"%1...[249800 more]\"").arg(QString(200, u'9'));
        QTest::newRow("250,000 escapes") << QString(250000, u'\u202E') << "...[";
    }

    void aValueCannotBreakOrDropTheLine()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const QString line = modPatch::AuditLine(applyFinding(Variant::ofText(stored)), QStringLiteral("OLBRA Patch NH 0108"), LabUser);

        QVERIFY2(line.contains(shown), qPrintable(line.left(600)));
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(QStringLiteral("U+%1 in the line").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
        QCOMPARE(line.count(QStringLiteral(" outcome=\"")), 1);
        QVERIFY2(line.endsWith(QStringLiteral(" outcome=\"Patch successfully applied.\" exit=0")), qPrintable(line.right(200)));
        QVERIFY(datagramFits("<13>Dec 13 07:00:00 olbra-patch-nh0108[4242]: " + line.toUtf8()));
    }

    // Found and written values under keys of their own, so that a key=value reader keeps both; the
    // user from the ids given, never from the environment.
    void foundAndWrittenHaveKeysOfTheirOwn()
    {
        qputenv("SUDO_USER", "someone-else");
        const QString line = modPatch::AuditLine(applyFinding(Variant::ofText(QStringLiteral("2007-09-03"))), QStringLiteral("OLBRA Patch NH 0108"), LabUser);
        qunsetenv("SUDO_USER");

        QVERIFY2(line.startsWith(QStringLiteral("Apply of \"OLBRA Patch NH 0108\" version=1.0.76 database=\"/srv/olbra/OLBRAData.mdb\" "
                                                "user=\"lab\" uid=1000 effective_user=\"root\" euid=0 login_user=\"lab\" login_uid=1000 ")),
                 qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral(" sudo_user_claimed=\"someone-else\" ")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral(" found.NHBASE.PRO=100 ")) && line.contains(QStringLiteral(" written.NHBASE.PRO=98 ")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral(" written.Panels.lastupdated=\"2008-01-18\" ")), qPrintable(line));
    }

    // Where the journal listens, it gets the line and the fields beside it, each value whole (a
    // line break in a path included); the system log is then not written.
    void theJournalKeepsTheFields()
    {
        QTemporaryDir dir;
        const QByteArray journal = QFile::encodeName(dir.filePath(QStringLiteral("journal")));
        const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        const auto closeListener = qScopeGuard([listener] { ::close(listener); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, journal.constData(), static_cast<std::size_t>(journal.size()));
        QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);

        olbra::AuditLog log(journal, QFile::encodeName(dir.filePath(QStringLiteral("no-syslog"))));
        log.write({QStringLiteral("Apply of \"OLBRA Patch NH0108\" outcome=\"Patch successfully applied.\" exit=0"),
                   {{"OLBRA_OUTCOME", QStringLiteral("Patch successfully applied.")}, {"OLBRA_DATABASE", QStringLiteral("/srv/lab\nA/OLBRAData.mdb")}}});

        QByteArray datagram(1 << 16, '\0');
        const ssize_t received = ::recv(listener, datagram.data(), static_cast<std::size_t>(datagram.size()), MSG_DONTWAIT);
        QVERIFY(received > 0);
        datagram.truncate(received);
        // The journal's format for any bytes: NAME, newline, a 64-bit little-endian length, the value, newline.
        QMap<QByteArray, QByteArray> fields;
        for (qsizetype at = 0; at < datagram.size();) {
            const qsizetype end = datagram.indexOf('\n', at);
            QVERIFY(end > at && end + 9 <= datagram.size());
            std::uint64_t length = 0;
            for (int byte = 7; byte >= 0; --byte)
                length = (length << 8) | static_cast<unsigned char>(datagram.at(end + 1 + byte));
            fields[datagram.mid(at, end - at)] = datagram.mid(end + 9, static_cast<qsizetype>(length));
            at = end + 9 + static_cast<qsizetype>(length) + 1;
        }
        QCOMPARE(fields.value("MESSAGE"), QByteArray("Apply of \"OLBRA Patch NH0108\" outcome=\"Patch successfully applied.\" exit=0"));
        QCOMPARE(fields.value("MESSAGE_ID"), QByteArray(olbra::AuditLog::MessageId));
        QCOMPARE(fields.value("PRIORITY"), QByteArray("5"));
        QCOMPARE(fields.value("SYSLOG_IDENTIFIER"), QByteArray("olbra-patch-nh0108"));
        QCOMPARE(fields.value("OLBRA_OUTCOME"), QByteArray("Patch successfully applied."));
        QCOMPARE(fields.value("OLBRA_DATABASE"), QByteArray("/srv/lab\nA/OLBRAData.mdb"));
    }

    // With neither the journal nor the system log there, the record is said on standard error.
    void withNoLogTheLineGoesToStandardError()
    {
        QTemporaryDir dir;
        QFile caught(dir.filePath(QStringLiteral("stderr")));
        QVERIFY(caught.open(QIODevice::ReadWrite));
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        QVERIFY(saved >= 0 && ::dup2(caught.handle(), STDERR_FILENO) == STDERR_FILENO);
        olbra::AuditLog log(QFile::encodeName(dir.filePath(QStringLiteral("no-journal"))), QFile::encodeName(dir.filePath(QStringLiteral("no-syslog"))));
        log.write({QStringLiteral("Apply of \"OLBRA Patch NH0108\" exit=4"), {}});
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        caught.seek(0);
        // After the name the program was started by, as its other lines there.
        QCOMPARE(caught.readAll(), QByteArray(program_invocation_short_name) + ": audit: Apply of \"OLBRA Patch NH0108\" exit=4\n");
    }
};

QTEST_GUILESS_MAIN(tst_auditline)
#include "tst_auditline.moc"
