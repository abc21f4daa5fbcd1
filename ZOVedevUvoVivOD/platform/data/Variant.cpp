/*
 * Gives the program's typed values their names, overflow messages, strict conversions, and date
 * and number text in both directions. A Variant pairs a Kind with a std::variant alternative, and
 * every to* reader either reads the alternative its kind names or widens a whole number through
 * wholeNumber. When it cannot, it ends in refuse, which throws a Failure. parseDate, parseNumber
 * and numberText turn text into values and back without reference to the user's locale.
 */
#include "data/Variant.h"

#include "data/Failure.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>

namespace olbra {

// Each Kind has its own case; "Unknown" is reached only by a value outside the enumeration.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Empty: return QStringLiteral("Empty");
    case Kind::Null: return QStringLiteral("Null");
    case Kind::Byte: return QStringLiteral("Byte");
    case Kind::Integer: return QStringLiteral("Integer");
    case Kind::Long: return QStringLiteral("Long");
    case Kind::Single: return QStringLiteral("Single");
    case Kind::Double: return QStringLiteral("Double");
    case Kind::Date: return QStringLiteral("Date");
    case Kind::Text: return QStringLiteral("Text");
    case Kind::Boolean: return QStringLiteral("Boolean");
    case Kind::BigInt: return QStringLiteral("BigInt");
    }
    return QStringLiteral("Unknown");
}

Failure overflow(const QString &number, Kind kind)
{
    QString range;
    // Only the numeric kinds have a range; for Date, Text, Boolean and the rest it stays empty,
    // and the message drops its bracketed part.
    switch (kind) {
    case Kind::Byte: range = QStringLiteral("0 to 255"); break;
    case Kind::Integer: range = QStringLiteral("-32768 to 32767"); break;
    case Kind::Long: range = QStringLiteral("-2147483648 to 2147483647"); break;
    case Kind::BigInt: range = QStringLiteral("-9223372036854775808 to 9223372036854775807"); break;
    // The float and double limits come from numberText, so the range shows their shortest
    // round-trip form rather than a fixed text.
    case Kind::Single: range = QStringLiteral("-%1 to %1").arg(numberText(std::numeric_limits<float>::max())); break;
    case Kind::Double: range = QStringLiteral("-%1 to %1").arg(numberText(std::numeric_limits<double>::max())); break;
    default: break;
    }
    return Failure(ErrorCode::Overflow, range.isEmpty() ? QStringLiteral("Overflow: %1 is out of the range of %2").arg(number, kindName(kind))
                                                        : QStringLiteral("Overflow: %1 is out of the range of %2 (%3)").arg(number, kindName(kind), range));
}

QString DateValue::toIso() const
{
    QString text = date.toString(Qt::ISODate);
    // Only seconds are written, with no milliseconds; ofDate has already cut them away, so nothing
    // is dropped here.
    if (time)
        text += QLatin1Char(' ') + time->toString(QStringLiteral("HH:mm:ss"));
    return text;
}

Variant Variant::ofNull() { return {Kind::Null, std::monostate{}}; }
Variant Variant::ofByte(std::uint8_t value) { return {Kind::Byte, value}; }
Variant Variant::ofInteger(std::int16_t value) { return {Kind::Integer, value}; }
Variant Variant::ofLong(std::int32_t value) { return {Kind::Long, value}; }
Variant Variant::ofBigInt(std::int64_t value) { return {Kind::BigInt, value}; }
Variant Variant::ofSingle(float value) { return {Kind::Single, value}; }
Variant Variant::ofDouble(double value) { return {Kind::Double, value}; }
Variant Variant::ofDate(QDate date, std::optional<QTime> time) { return ofDate(DateValue{date, time}); }
Variant Variant::ofText(QString value) { return {Kind::Text, std::move(value)}; }
Variant Variant::ofBoolean(bool value) { return {Kind::Boolean, value}; }

// Both ofDate overloads end here, so every Date a Variant holds has a valid date and, if it has
// one, a valid time.
Variant Variant::ofDate(DateValue value)
{
    if (!value.date.isValid() || (value.time && !value.time->isValid()))
        throw Failure(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: not a valid date"));
    // The time is rebuilt from hour, minute and second, so milliseconds are dropped and two values
    // that differ only below a second compare equal.
    if (value.time)
        value.time = QTime(value.time->hour(), value.time->minute(), value.time->second());
    return {Kind::Date, std::move(value)};
}

bool Variant::isNumber() const
{
    switch (m_kind) {
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::BigInt:
    case Kind::Single:
    case Kind::Double:
    // Boolean counts as a number, matching wholeNumber's reading of it as -1 or 0; Date and Text
    // do not.
    case Kind::Boolean: return true;
    default: return false;
    }
}

void Variant::refuse(Kind wanted) const
{
    // Null gets its own error number, whatever kind was wanted, so that a missing value is told
    // apart from a wrong kind.
    if (m_kind == Kind::Null)
        throw Failure(ErrorCode::InvalidUseOfNull, QStringLiteral("Invalid use of Null"));
    throw Failure(ErrorCode::TypeMismatch,
                  QStringLiteral("Type mismatch: %1 where %2 is needed").arg(kindName(m_kind), kindName(wanted)));
}

namespace {

// Whole numbers of the integer kinds, Boolean as -1/0; nullopt for every other kind.
std::optional<std::int64_t> wholeNumber(const Variant &value, Kind kind, const auto &storage)
{
    switch (kind) {
    case Kind::Byte: return std::get<std::uint8_t>(storage);
    case Kind::Integer: return std::get<std::int16_t>(storage);
    case Kind::Long: return std::get<std::int32_t>(storage);
    case Kind::BigInt: return std::get<std::int64_t>(storage);
    case Kind::Boolean: return std::get<bool>(storage) ? -1 : 0;
    default: (void)value; return std::nullopt;
    }
}

// The check is made in 64 bits before narrowing. For example, a Long holding 300 read as a Byte
// throws overflow("300", Byte), and a true Boolean (-1) read as a Byte also overflows, because it
// is below 0.
template <class Int>
Int fitted(std::int64_t value, Kind wanted)
{
    if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max())
        throw overflow(QString::number(value), wanted);
    return static_cast<Int>(value);
}

} // namespace

std::uint8_t Variant::toByte() const
{
    // Reading Single, Double, Date or Text as a whole number is refused rather than rounded; only
    // integer kinds and Boolean pass.
    if (auto whole = wholeNumber(*this, m_kind, m_storage))
        return fitted<std::uint8_t>(*whole, Kind::Byte);
    refuse(Kind::Byte);
}

std::int16_t Variant::toInteger() const
{
    if (auto whole = wholeNumber(*this, m_kind, m_storage))
        return fitted<std::int16_t>(*whole, Kind::Integer);
    refuse(Kind::Integer);
}

std::int32_t Variant::toLong() const
{
    if (auto whole = wholeNumber(*this, m_kind, m_storage))
        return fitted<std::int32_t>(*whole, Kind::Long);
    refuse(Kind::Long);
}

std::int64_t Variant::toBigInt() const
{
    // Every whole kind fits in 64 bits, so this reader can never overflow.
    if (auto whole = wholeNumber(*this, m_kind, m_storage))
        return *whole;
    refuse(Kind::BigInt);
}

float Variant::toSingle() const
{
    // A Double is not accepted here and is refused, so a double is never narrowed to a float.
    if (m_kind == Kind::Single)
        return std::get<float>(m_storage);
    if (auto whole = wholeNumber(*this, m_kind, m_storage))
        return static_cast<float>(*whole);
    refuse(Kind::Single);
}

double Variant::toDouble() const
{
    if (m_kind == Kind::Double)
        return std::get<double>(m_storage);
    // The float is widened to double, which keeps its exact value.
    if (m_kind == Kind::Single)
        return std::get<float>(m_storage);
    if (auto whole = wholeNumber(*this, m_kind, m_storage))
        return static_cast<double>(*whole);
    refuse(Kind::Double);
}

DateValue Variant::toDate() const
{
    if (m_kind == Kind::Date)
        return std::get<DateValue>(m_storage);
    refuse(Kind::Date);
}

QString Variant::toText() const
{
    if (m_kind == Kind::Text)
        return std::get<QString>(m_storage);
    refuse(Kind::Text);
}

std::int16_t Variant::toBoolean() const
{
    // Only a true Boolean is read; a number is refused rather than tested against zero.
    if (m_kind == Kind::Boolean)
        return std::get<bool>(m_storage) ? -1 : 0;
    refuse(Kind::Boolean);
}

std::optional<DateValue> parseDate(const QString &text)
{
    // Both patterns are compiled once, on the first call, and are tried in turn: first ISO
    // year-month-day, then month/day/year. In both, groups 4 to 6 are hour, minute and second.
    static const QRegularExpression iso(QStringLiteral(
        R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$)"));
    static const QRegularExpression us(QStringLiteral(
        R"(^\s*(\d{1,2})/(\d{1,2})/(\d{4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([AaPp][Mm])?)?\s*$)"));

    int year = 0, month = 0, day = 0;
    QRegularExpressionMatch match = iso.match(text);
    if (match.hasMatch()) {
        year = match.captured(1).toInt();
        month = match.captured(2).toInt();
        day = match.captured(3).toInt();
    } else {
        match = us.match(text);
        if (!match.hasMatch())
            return std::nullopt;
        month = match.captured(1).toInt();
        day = match.captured(2).toInt();
        year = match.captured(3).toInt();
    }
    // QDate rejects impossible days, so "2008-02-30" matches the pattern but gives nullopt here.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    // Without an hour the value has no time of day at all, which is not the same as midnight.
    if (match.captured(4).isEmpty())
        return DateValue{date, std::nullopt};

    int hour = match.captured(4).toInt();
    // Group 7, AM or PM, exists only in the month/day/year pattern; the index check keeps an ISO
    // match from reading it.
    const QString meridiem = match.lastCapturedIndex() >= 7 ? match.captured(7).toUpper() : QString();
    if (!meridiem.isEmpty()) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // Worked through: 12 AM gives 0, 12 PM gives 12, 1 PM gives 13. An hour of 0 or 13 with AM
        // or PM has already been refused above.
        hour = hour % 12 + (meridiem == QLatin1String("PM") ? 12 : 0);
    }
    // A missing seconds group gives an empty capture, which toInt turns into 0; QTime then rejects
    // a minute or second above 59.
    const QTime time(hour, match.captured(5).toInt(), match.captured(6).toInt());
    if (!time.isValid())
        return std::nullopt;
    return DateValue{date, time};
}

std::optional<double> parseNumber(const QString &text)
{
    // Qt reads the C locale's numbers, blanks around them allowed; infinities and NaN are words
    // it takes that the database never stores as numbers.
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString numberText(double value)
{
    char buffer[64];
    // std::to_chars without a format writes the shortest digits that read back as the same value,
    // independently of locale. It adds no terminator, so the length is taken from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString numberText(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace olbra
