// The audit line as text, from the facts alone: what a hostile value can do to it, and whether the
// log's socket still takes it whole.
#include "patch/AuditLine.h"
#include "patch/PatchTable.h"

#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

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
    facts.exit = olbra::ExitCode::Normal;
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
};

QTEST_GUILESS_MAIN(tst_auditline)
#include "tst_auditline.moc"
