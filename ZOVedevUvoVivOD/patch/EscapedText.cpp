#include "patch/EscapedText.h"

#include "data/ColumnKind.h"

using olbra::Variant;

namespace modPatch {

namespace {

// Characters a terminal or a log viewer would act on, or that change how the text around them
// reads: C0 and C1 controls, DEL, the bidirectional controls, the zero-width characters, the line
// and paragraph separators and the byte order mark.
bool needsEscape(char16_t unit)
{
    return unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0) || unit == 0x061C || (unit >= 0x200B && unit <= 0x200F)
        || (unit >= 0x2028 && unit <= 0x202E) || (unit >= 0x2060 && unit <= 0x2069) || unit == 0xFEFF;
}

QString escaped(const QString &text, bool quotesToo)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t unit = c.unicode();
        // A character outside the basic plane is two units, kept together; half of one is escaped.
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair) {
            out += c;
            out += text[++i];
        } else if (quotesToo && (unit == u'\\' || unit == u'"')) {
            out += QLatin1Char('\\') + c;
        } else if (needsEscape(unit) || c.isSurrogate()) {
            out += unit < 0x100 ? QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'))
                                    : QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString EscapedText(const QString &text) { return escaped(text, true); }

QString VisibleText(const QString &text) { return escaped(text, false); }

QString ValueText(const Variant &value)
{
    switch (value.kind()) {
    case olbra::Kind::Empty:
    case olbra::Kind::Null: return QStringLiteral("Null");
    case olbra::Kind::Text: return QLatin1Char('"') + EscapedText(value.toText()) + QLatin1Char('"');
    case olbra::Kind::Single:
    case olbra::Kind::Double: return olbra::numberText(value.toDouble());
    case olbra::Kind::Byte:
    case olbra::Kind::Integer:
    case olbra::Kind::Long:
    case olbra::Kind::BigInt: return QString::number(value.toBigInt());
    case olbra::Kind::Boolean: return value.toBoolean() != 0 ? QStringLiteral("true") : QStringLiteral("false");
    case olbra::Kind::Date: return value.toDate().toIso();
    }
    return {};
}

} // namespace modPatch
