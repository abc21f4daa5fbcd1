// The version rule as a pure function of a stored value and its column's kind. The values are
// mostly as the database layer hands them over (a whole number as Long, BigInt past 32 bits; a real
// as Double whatever the column declares; a text as Text), with a few of the program's other kinds.
// What only a file shows (the declared types read back, every NH row, a value larger than the
// connection reads) is tested through files in tst_patch.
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
        QTest::addColumn<QString>("text"); // as the refusal names it

        const auto row = [](const char *name, const Variant &stored, Kind column, VersionFound::Verdict verdict, const QString &text) {
            QTest::newRow(name) << stored << column << int(verdict) << text;
        };
        const auto text = [](const char *value) { return Variant::ofText(QString::fromLatin1(value)); };
        using V = VersionFound;

        // Texts: major.minor read as a decimal number, then any later part.
        row("2.07: older", text("2.07"), Kind::Text, V::NotNewer, "2.07");
        row("1.99: an older major", text("1.99"), Kind::Text, V::NotNewer, "1.99");
        row("2.08: the patch's own", text("2.08"), Kind::Text, V::NotNewer, "2.08");
        row("2.080 equals 2.08", text("2.080"), Kind::Text, V::NotNewer, "2.080");
        row("2.08.0", text("2.08.0"), Kind::Text, V::NotNewer, "2.08.0");
        row("02.08", text("02.08"), Kind::Text, V::NotNewer, "02.08");
        row("2.09: the next", text("2.09"), Kind::Text, V::Newer, "2.09");
        row("2.09 with blanks around, named without them", text(" 2.09 "), Kind::Text, V::Newer, "2.09");
        row("2.10: the minor's digits as decimals", text("2.10"), Kind::Text, V::Newer, "2.10");
        row("2.1 is 2.10", text("2.1"), Kind::Text, V::Newer, "2.1");
        row("2.8 is 2.80", text("2.8"), Kind::Text, V::Newer, "2.8");
        row("3 is 3.0", text("3"), Kind::Text, V::Newer, "3");
        row("3.0.0", text("3.0.0"), Kind::Text, V::Newer, "3.0.0");
        row("10.01: the major as a whole number", text("10.01"), Kind::Text, V::Newer, "10.01");
        row("2.09.1", text("2.09.1"), Kind::Text, V::Newer, "2.09.1");
        row("2.08.1: a later part above zero", text("2.08.1"), Kind::Text, V::Newer, "2.08.1");
        row("the largest 64-bit major, as text", text("9223372036854775807"), Kind::Text, V::Newer, "9223372036854775807");
        row("the largest 64-bit major with a minor", text("9223372036854775807.1"), Kind::Text, V::Newer, "9223372036854775807.1");
        row("empty: no version", text(""), Kind::Text, V::NoVersion, "");
        row("blank: no version", text("  "), Kind::Text, V::NoVersion, "  ");
        row("Null: no version", Variant::ofNull(), Kind::Text, V::NoVersion, "");
        row("v2.09 cannot be read", text("v2.09"), Kind::Text, V::Unreadable, "v2.09");
        row("2,08 cannot be read", text("2,08"), Kind::Text, V::Unreadable, "2,08");
        row("2,09 cannot be read", text("2,09"), Kind::Text, V::Unreadable, "2,09");
        row("2.09-beta cannot be read", text("2.09-beta"), Kind::Text, V::Unreadable, "2.09-beta");
        row("n/a cannot be read", text("n/a"), Kind::Text, V::Unreadable, "n/a");
        row("a major just past 64 bits cannot be read", text("9223372036854775808.1"), Kind::Text, V::Unreadable, "9223372036854775808.1");
        row("a major far past 64 bits cannot be read", text("99999999999999999999.1"), Kind::Text, V::Unreadable, "99999999999999999999.1");

        // Numbers: at their column's precision, written in their shortest form.
        row("a real 2.07", Variant::ofDouble(2.07), Kind::Double, V::NotNewer, "2.07");
        row("a real 2.08", Variant::ofDouble(2.08), Kind::Double, V::NotNewer, "2.08");
        row("a real 2.09", Variant::ofDouble(2.09), Kind::Double, V::Newer, "2.09");
        row("a real 2.1", Variant::ofDouble(2.1), Kind::Double, V::Newer, "2.1");
        row("a whole real 3, named without a point", Variant::ofDouble(3.0), Kind::Double, V::Newer, "3");
        // A Single column hands over the real the file holds; its column's precision decides.
        row("a real 2.07 in a Single column", Variant::ofDouble(2.07), Kind::Single, V::NotNewer, "2.07");
        row("a real 2.08 in a Single column", Variant::ofDouble(2.08), Kind::Single, V::NotNewer, "2.08");
        // 2.08 as a 4-byte real is 2.0799999237..., which its column's precision reads as 2.08.
        row("2.08 as a Single stores it, in a Single column", Variant::ofDouble(2.0799999237060547), Kind::Single, V::NotNewer, "2.08");
        row("a Single 2.08", Variant::ofSingle(2.08f), Kind::Single, V::NotNewer, "2.08");
        row("a real 2.09 in a Single column", Variant::ofDouble(2.09), Kind::Single, V::Newer, "2.09");
        row("a whole number 2", Variant::ofLong(2), Kind::Long, V::NotNewer, "2");
        row("a whole number 3", Variant::ofLong(3), Kind::Long, V::Newer, "3");
        row("a newer 16-bit number", Variant::ofInteger(3), Kind::Integer, V::Newer, "3");
        row("70000 in a 16-bit column: read as stored", Variant::ofLong(70000), Kind::Integer, V::Newer, "70000");
        row("the largest 64-bit number in a 32-bit column, told digit for digit", Variant::ofBigInt(9223372036854775807), Kind::Long, V::Newer,
            "9223372036854775807");
        row("the largest 64-bit number, told as stored", Variant::ofBigInt(9223372036854775807), Kind::BigInt, V::Newer, "9223372036854775807");
        // What the column holds counts, not what it declares.
        row("a text 2.09 in a number column", text("2.09"), Kind::Double, V::Newer, "2.09");
        row("a text n/a in a number column cannot be read", text("n/a"), Kind::Long, V::Unreadable, "n/a");
        row("a real 2.09 in a date column", Variant::ofDouble(2.09), Kind::Date, V::Newer, "2.09");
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
        // Refused exactly when newer (1001) or unreadable (1002), naming what was found.
        const std::optional<olbra::Failure> refusal = modPatch::RefusalOf(found);
        QCOMPARE(refusal.has_value(), verdict == VersionFound::Newer || verdict == VersionFound::Unreadable);
        if (!refusal)
            return;
        if (verdict == VersionFound::Newer) {
            QCOMPARE(refusal->number(), olbra::ErrorCode::NewerDatabase);
            QCOMPARE(int(refusal->reason()), int(olbra::Reason::RefusedNewer));
            QCOMPARE(refusal->description(),
                     QStringLiteral("The NH database is at version %1, newer than this patch's 2.08: nothing was changed.").arg(text));
        } else {
            QCOMPARE(refusal->number(), olbra::ErrorCode::UnreadableVersion);
            QCOMPARE(int(refusal->reason()), int(olbra::Reason::RefusedUnreadable));
            QCOMPARE(refusal->description(), QStringLiteral("The NH database's version \"%1\" cannot be read as a version, so it may be newer "
                                                            "than this patch's 2.08: nothing was changed.")
                                                 .arg(text));
        }
    }

    // A long text that cannot be read is named by its first 60 characters only.
    void anUnreadableVersionIsNamedShort()
    {
        const QString stored = QStringLiteral("version ") + QString(100, u'x');
        const VersionFound found = JudgeVersion(Variant::ofText(stored), Kind::Text);
        QCOMPARE(int(found.verdict), int(VersionFound::Unreadable));
        const std::optional<olbra::Failure> refusal = modPatch::RefusalOf(found);
        QVERIFY(refusal);
        QVERIFY2(refusal->description().startsWith(QStringLiteral("The NH database's version \"%1\" cannot").arg(stored.left(60))),
                 qPrintable(refusal->description()));
    }
};

QTEST_GUILESS_MAIN(tst_versionrule)
#include "tst_versionrule.moc"
