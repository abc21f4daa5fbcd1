#include "data/ColumnKind.h"

#include "data/Failure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace olbra {

// The whole-number names keep the product's own widths. The real names take the engine's meaning
// (REAL, FLOAT and DOUBLE are 8-byte reals, as every tool of the engine reads them): a 4-byte
// Single only where the column says so.
Kind kindOfDeclaredType(const char *declaredType)
{
    if (!declaredType)
        return Kind::Empty;
    // The first word: what stands before the first character other than an ASCII letter, digit or
    // underscore. Scanned by hand, as every column of every query asks.
    const QString type = QString::fromUtf8(declaredType).trimmed();
    const auto inWord = [](QChar c) { return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_'); };
    const QString word = type.left(std::find_if_not(type.cbegin(), type.cend(), inWord) - type.cbegin()).toUpper();
    static const std::map<QString, Kind> kinds = {
        {QStringLiteral("BYTE"), Kind::Byte},         {QStringLiteral("TINYINT"), Kind::Byte},
        {QStringLiteral("SHORT"), Kind::Integer},     {QStringLiteral("SMALLINT"), Kind::Integer},
        {QStringLiteral("INTEGER2"), Kind::Integer},  {QStringLiteral("LONG"), Kind::Long},
        {QStringLiteral("INT"), Kind::Long},          {QStringLiteral("INTEGER"), Kind::Long},
        {QStringLiteral("INTEGER4"), Kind::Long},     {QStringLiteral("COUNTER"), Kind::Long},
        {QStringLiteral("AUTOINCREMENT"), Kind::Long}, {QStringLiteral("SINGLE"), Kind::Single},
        {QStringLiteral("FLOAT4"), Kind::Single},     {QStringLiteral("REAL"), Kind::Double},
        {QStringLiteral("DOUBLE"), Kind::Double},     {QStringLiteral("FLOAT"), Kind::Double},
        {QStringLiteral("FLOAT8"), Kind::Double},     {QStringLiteral("NUMBER"), Kind::Double},
        {QStringLiteral("DATE"), Kind::Date},         {QStringLiteral("DATETIME"), Kind::Date},
        {QStringLiteral("TIME"), Kind::Date},         {QStringLiteral("TIMESTAMP"), Kind::Date},
        {QStringLiteral("TEXT"), Kind::Text},         {QStringLiteral("CHAR"), Kind::Text},
        {QStringLiteral("VARCHAR"), Kind::Text},      {QStringLiteral("MEMO"), Kind::Text},
        {QStringLiteral("LONGTEXT"), Kind::Text},     {QStringLiteral("BIT"), Kind::Boolean},
        {QStringLiteral("YESNO"), Kind::Boolean},     {QStringLiteral("LOGICAL"), Kind::Boolean},
        {QStringLiteral("BOOLEAN"), Kind::Boolean},
    };
    const auto found = kinds.find(word);
    return found == kinds.end() ? Kind::Empty : found->second;
}

namespace {

[[noreturn]] void mismatch(const Variant &value, Kind columnKind, const QString &detail = {})
{
    throw Failure(ErrorCode::TypeMismatch, QStringLiteral("Type mismatch: %1%2 cannot be stored as %3")
                                               .arg(kindName(value.kind()), detail, kindName(columnKind)));
}

// A number for a numeric column: finite numbers as they are, text only when it wholly reads as one.
double numberFor(const Variant &value, Kind columnKind)
{
    if (value.isNumber()) {
        const double number = value.toDouble();
        if (std::isnan(number))
            mismatch(value, columnKind, QStringLiteral(" nan is not a number and"));
        if (std::isinf(number))
            throw overflow(numberText(number), columnKind == Kind::Single ? Kind::Single : Kind::Double);
        return number;
    }
    if (value.kind() == Kind::Text) {
        if (const auto number = parseNumber(value.toText()))
            return *number;
        mismatch(value, columnKind, QStringLiteral(" \"%1\" is not a number and").arg(value.toText().left(40)));
    }
    mismatch(value, columnKind);
}

// Whole numbers round half to even, as the database rounds a fraction stored into an integer column.
template <class Int>
Int wholeFor(const Variant &value, Kind columnKind)
{
    switch (value.kind()) {
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::BigInt:
    case Kind::Boolean: {
        const std::int64_t whole = value.toBigInt();
        if (whole < std::numeric_limits<Int>::min() || whole > std::numeric_limits<Int>::max())
            throw overflow(QString::number(whole), columnKind);
        return static_cast<Int>(whole);
    }
    default: break;
    }
    const double number = numberFor(value, columnKind);
    const double whole = std::nearbyint(number);
    // 2^digits is the first whole number past the type's top, exact as a double
    // where the type's own maximum is not.
    const double pastTop = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    if (whole < static_cast<double>(std::numeric_limits<Int>::min()) || whole >= pastTop)
        throw overflow(numberText(number), columnKind);
    return static_cast<Int>(whole);
}

QString textFor(const Variant &value)
{
    switch (value.kind()) {
    case Kind::Text: return value.toText();
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long:
    case Kind::BigInt: return QString::number(value.toBigInt());
    case Kind::Single: return numberText(value.toSingle());
    case Kind::Double: return numberText(value.toDouble());
    case Kind::Date: return value.toDate().toIso();
    case Kind::Boolean: return value.toBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    default: mismatch(value, Kind::Text);
    }
}

bool booleanFor(const Variant &value)
{
    if (value.kind() == Kind::Text) {
        const QString text = value.toText().trimmed();
        for (const char *yes : {"true", "yes", "on"})
            if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
                return true;
        for (const char *no : {"false", "no", "off"})
            if (text.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
                return false;
    }
    return numberFor(value, Kind::Boolean) != 0;
}

} // namespace

Variant toColumnKind(const Variant &value, Kind columnKind)
{
    if (value.isNull() || value.isEmpty())
        return Variant::ofNull();
    switch (columnKind) {
    case Kind::Empty:
    case Kind::Null:
        // The engine would store a NaN as Null: refused like any other number the column cannot hold.
        if (value.isNumber())
            numberFor(value, value.kind());
        return value;
    case Kind::Byte: return Variant::ofByte(wholeFor<std::uint8_t>(value, columnKind));
    case Kind::Integer: return Variant::ofInteger(wholeFor<std::int16_t>(value, columnKind));
    case Kind::Long: return Variant::ofLong(wholeFor<std::int32_t>(value, columnKind));
    case Kind::BigInt: return Variant::ofBigInt(wholeFor<std::int64_t>(value, columnKind));
    case Kind::Single: {
        const double number = numberFor(value, columnKind);
        if (std::fabs(number) > std::numeric_limits<float>::max())
            throw overflow(numberText(number), columnKind);
        return value.kind() == Kind::Single ? value : Variant::ofSingle(static_cast<float>(number));
    }
    case Kind::Double: return Variant::ofDouble(numberFor(value, columnKind));
    case Kind::Date:
        if (value.kind() == Kind::Date)
            return value;
        if (value.kind() == Kind::Text) {
            if (const auto date = parseDate(value.toText()))
                return Variant::ofDate(*date);
            mismatch(value, columnKind, QStringLiteral(" \"%1\" is not a date and").arg(value.toText().left(40)));
        }
        mismatch(value, columnKind);
    case Kind::Text: return Variant::ofText(textFor(value));
    case Kind::Boolean: return Variant::ofBoolean(booleanFor(value));
    }
    mismatch(value, columnKind);
}

} // namespace olbra
