// The version rule as a pure function of a stored value and its column's kind; the database's
// side of it (every NH row, a missing row) is tested through files in tst_patch.
#include "patch/VersionRule.h"

#include <QTest>

using modPatch::JudgeVersion;
using modPatch::VersionFound;
using olbra::Kind;
using olbra::Variant;

Q_DECLARE_METATYPE(Variant)
Q_DECLARE_METATYPE(Kind)

class tst_versionrule : public QObject {
    Q_OBJECT

private slots:
    void aStoredVersionAgainstThePatchs_data()
    {
        QTest::addColumn<Variant>("stored");
        QTest::addColumn<Kind>("column");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("text");

        const auto text = [](const char *value) { return Variant::ofText(QString::fromLatin1(value)); };
        QTest::newRow("the version before") << text("2.07") << Kind::Text << int(VersionFound::NotNewer) << "2.07";
        QTest::newRow("the patch's own") << text("2.08") << Kind::Text << int(VersionFound::NotNewer) << "2.08";
        QTest::newRow("the next") << text("2.09") << Kind::Text << int(VersionFound::Newer) << "2.09";
        QTest::newRow("minor as a decimal: 2.8") << text("2.8") << Kind::Text << int(VersionFound::Newer) << "2.8";
        QTest::newRow("minor as a decimal: 2.10") << text("2.10") << Kind::Text << int(VersionFound::Newer) << "2.10";
        QTest::newRow("a later part") << text("2.08.1") << Kind::Text << int(VersionFound::Newer) << "2.08.1";
        QTest::newRow("an older major") << text("1.99") << Kind::Text << int(VersionFound::NotNewer) << "1.99";
        QTest::newRow("a newer major") << text("3") << Kind::Text << int(VersionFound::Newer) << "3";
        QTest::newRow("blank") << text("  ") << Kind::Text << int(VersionFound::NoVersion) << "  ";
        QTest::newRow("Null") << Variant::ofNull() << Kind::Text << int(VersionFound::NoVersion) << "";
        QTest::newRow("a letter") << text("v2.09") << Kind::Text << int(VersionFound::Unreadable) << "v2.09";
        QTest::newRow("a comma") << text("2,08") << Kind::Text << int(VersionFound::Unreadable) << "2,08";
        QTest::newRow("a major past 64 bits") << text("99999999999999999999.1") << Kind::Text << int(VersionFound::Unreadable)
                                              << "99999999999999999999.1";
        QTest::newRow("a double") << Variant::ofDouble(2.08) << Kind::Double << int(VersionFound::NotNewer) << "2.08";
        QTest::newRow("a newer double") << Variant::ofDouble(2.09) << Kind::Double << int(VersionFound::Newer) << "2.09";
        // 2.08 as a 4-byte real is 2.0799999..., which its column's precision reads as 2.08.
        QTest::newRow("a single at its precision") << Variant::ofSingle(2.08f) << Kind::Single << int(VersionFound::NotNewer) << "2.08";
        QTest::newRow("a whole number") << Variant::ofLong(2) << Kind::Long << int(VersionFound::NotNewer) << "2";
        QTest::newRow("a newer whole number") << Variant::ofInteger(3) << Kind::Integer << int(VersionFound::Newer) << "3";
        QTest::newRow("the largest 64-bit number, told as stored")
            << Variant::ofBigInt(9223372036854775807) << Kind::BigInt << int(VersionFound::Newer) << "9223372036854775807";
    }

    void aStoredVersionAgainstThePatchs()
    {
        QFETCH(Variant, stored);
        QFETCH(Kind, column);
        QFETCH(int, verdict);
        QFETCH(QString, text);
        const VersionFound found = JudgeVersion(stored, column);
        QCOMPARE(int(found.verdict), verdict);
        QCOMPARE(found.text, text);
        // Refused exactly when newer (1001) or unreadable (1002).
        const std::optional<olbra::Failure> refusal = modPatch::RefusalOf(found);
        QCOMPARE(refusal.has_value(), verdict == VersionFound::Newer || verdict == VersionFound::Unreadable);
        if (refusal)
            QCOMPARE(refusal->number(), verdict == VersionFound::Newer ? 1001 : 1002);
    }
};

QTEST_GUILESS_MAIN(tst_versionrule)
#include "tst_versionrule.moc"
