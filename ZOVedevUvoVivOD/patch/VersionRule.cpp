// The version the NH data is at, against the patch's own.
#include "patch/VersionRule.h"

#include "data/Recordset.h"
#include "patch/PatchTable.h"
#include "patch/modPatch.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

using olbra::Failure;
using olbra::Kind;
using olbra::Reason;
using olbra::Variant;

namespace modPatch {

namespace {

// The patch's own version, as it stamps it.
QString patchVersion()
{
    for (const PatchValue &value : ValuesOf(Part::Stamp))
        if (value.column == QLatin1String("DBVersion"))
            return value.value.toText();
    return {};
}

// A version written as digits and points: "2.08", "3", "2.08.1".
struct VersionParts {
    QString major;
    QString minor; // the digits after the first point, a decimal fraction: "1" is .10, "080" is .08
    QStringList later;
};

std::optional<VersionParts> versionParts(const QString &text)
{
    // ASCII digits only: a digit of another script is not a version this patch can order.
    static const QRegularExpression pattern(QStringLiteral(R"(^[0-9]+(\.[0-9]+)*$)"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QStringList parts = text.split(QLatin1Char('.'));
    // A major number no 64-bit integer holds is no version number either.
    bool fits = false;
    parts.at(0).toLongLong(&fits);
    if (!fits)
        return std::nullopt;
    return VersionParts{parts.at(0), parts.value(1), parts.mid(2)};
}

// Whole numbers written in decimal, compared by value however long they are.
int compareWhole(QString a, QString b)
{
    while (a.size() > 1 && a.startsWith(u'0'))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(u'0'))
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Decimal fractions by their digits: once trailing zeros are gone, the order of the digit strings
// is the order of the numbers ("08" < "1" < "51").
int compareFraction(QString a, QString b)
{
    while (a.endsWith(u'0'))
        a.chop(1);
    while (b.endsWith(u'0'))
        b.chop(1);
    return a.compare(b);
}

bool isNewer(const VersionParts &found, const VersionParts &ours)
{
    if (const int major = compareWhole(found.major, ours.major); major != 0)
        return major > 0;
    if (const int minor = compareFraction(found.minor, ours.minor); minor != 0)
        return minor > 0;
    // The same major.minor: a later part above zero is a release after it.
    for (const QString &part : found.later)
        if (part.contains(QRegularExpression(QStringLiteral("[1-9]"))))
            return true;
    return false;
}

// A number as a person writes it: a whole number as stored, digit for digit; others without a
// point when whole, else in their shortest form.
QString numberAsRead(const Variant &stored, double value, bool single)
{
    if (stored.kind() != Kind::Single && stored.kind() != Kind::Double)
        return QString::number(stored.toBigInt());
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(value));
    return single ? olbra::numberText(static_cast<float>(value)) : olbra::numberText(value);
}

} // namespace

VersionFound JudgeVersion(const Variant &stored, Kind columnKind)
{
    const double ours = patchVersion().toDouble();
    if (stored.isNumber()) {
        // A number at its column's precision: a Single holding 2.08 is the patch's 2.08.
        const bool single = columnKind == Kind::Single;
        const double value = single ? static_cast<double>(static_cast<float>(stored.toDouble())) : stored.toDouble();
        const bool newer = single ? static_cast<float>(value) > static_cast<float>(ours) : value > ours;
        return {newer ? VersionFound::Newer : VersionFound::NotNewer, numberAsRead(stored, value, single)};
    }
    if (stored.isNull() || stored.isEmpty())
        return {VersionFound::NoVersion, QString()};
    // The file holds a version as a number or a text; anything else cannot be read as one.
    if (stored.kind() != Kind::Text)
        return {VersionFound::Unreadable, olbra::kindName(stored.kind())};
    const QString text = stored.toText();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {VersionFound::NoVersion, text};
    const auto found = versionParts(trimmed);
    if (!found)
        return {VersionFound::Unreadable, text};
    return {isNewer(*found, *versionParts(patchVersion())) ? VersionFound::Newer : VersionFound::NotNewer, trimmed};
}

std::optional<Failure> RefusalOf(const VersionFound &found)
{
    if (found.verdict == VersionFound::Newer)
        return Failure(olbra::ErrorCode::NewerDatabase,
                       QStringLiteral("The NH database is at version %1, newer than this patch's %2: nothing was changed.")
                           .arg(found.text, patchVersion()),
                       Reason::RefusedNewer);
    if (found.verdict == VersionFound::Unreadable)
        return Failure(olbra::ErrorCode::UnreadableVersion,
                       QStringLiteral("The NH database's version \"%1\" cannot be read as a version, so it may be newer "
                                      "than this patch's %2: nothing was changed.")
                           .arg(found.text.left(60), patchVersion()),
                       Reason::RefusedUnreadable);
    return std::nullopt;
}

std::optional<Failure> VersionRefusal(olbra::DataConnection &connection)
{
    std::optional<Failure> refusal;
    try {
        olbra::Ref<olbra::Recordset> panels = connection.GetRecordset(TargetOf(Part::Stamp).query);
        if (panels->isEOF())
            throw Failure(olbra::ErrorCode::NoCurrentRecord, QStringLiteral("Either BOF or EOF is True: table %1 has no row %2")
                                                                 .arg(TargetOf(Part::Stamp).table, TargetOf(Part::Stamp).key));
        do {
            const olbra::Field field = panels->Fields().Item("DBVersion");
            refusal = RefusalOf(JudgeVersion(field.StoredValue(), field.ColumnKind()));
            panels->MoveNext();
        } while (!refusal && !panels->isEOF());
        CloseRecordset(panels);
    } catch (const Failure &failure) {
        // A value larger than the connection reads is no version this patch can order either.
        if (!olbra::ErrorCode::isTooBig(failure.number()))
            throw;
        refusal = Failure(olbra::ErrorCode::UnreadableVersion,
                          QStringLiteral("The NH database's version cannot be read: a value of table Panels is larger than the "
                                         "%1 MiB this patch reads, so it may be newer than this patch's %2: nothing was changed.")
                              .arg(olbra::DataConnection::MaxValueBytes / (1024 * 1024))
                              .arg(patchVersion()),
                          Reason::RefusedUnreadable);
    }
    return refusal;
}

} // namespace modPatch
