#include "RunReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

using olbra::Kind;
using olbra::Variant;
using modPatch::PatchPresence;

namespace CommandLine {

namespace {

QJsonValue jsonOf(const Variant &value)
{
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: return QJsonValue::Null;
    case Kind::Byte:
    case Kind::Integer:
    case Kind::Long: return QJsonValue(static_cast<qint64>(value.toLong()));
    case Kind::Single:
    case Kind::Double: return value.toDouble();
    case Kind::Boolean: return value.toBoolean() != 0;
    case Kind::Date: return value.toDate().toIso();
    case Kind::Text: return value.toText();
    }
    return QJsonValue::Null;
}

QString textOf(const Variant &value)
{
    switch (value.kind()) {
    case Kind::Empty:
    case Kind::Null: return QStringLiteral("Null");
    case Kind::Text: return QLatin1Char('"') + value.toText() + QLatin1Char('"');
    default: return jsonOf(value).isDouble() ? olbra::numberText(value.toDouble()) : jsonOf(value).toVariant().toString();
    }
}

const QList<modPatch::PatchedField> &fieldsOf(const RunReport &report) { return (report.after ? report.after : report.before)->fields; }

bool historyAdded(const RunReport &report)
{
    return report.before && report.after && !report.before->historyLast && report.after->historyLast;
}

} // namespace

QString stateName(PatchPresence::State state)
{
    switch (state) {
    case PatchPresence::State::Applied: return QStringLiteral("applied");
    case PatchPresence::State::PartlyApplied: return QStringLiteral("partly applied");
    case PatchPresence::State::NotApplied: return QStringLiteral("not applied");
    }
    return {};
}

int exitCodeOf(PatchPresence::State state)
{
    switch (state) {
    case PatchPresence::State::Applied: return olbra::ExitCode::Normal;
    case PatchPresence::State::PartlyApplied: return olbra::ExitCode::PartlyApplied;
    case PatchPresence::State::NotApplied: return olbra::ExitCode::NotApplied;
    }
    return olbra::ExitCode::UncaughtFailure;
}

QString RunReport::text() const
{
    QString out;
    if (!database.isEmpty())
        out += QStringLiteral("Product database: %1\n").arg(database);
    if (after || before) {
        for (qsizetype i = 0; i < fieldsOf(*this).size(); ++i) {
            const modPatch::PatchedField &field = fieldsOf(*this)[i];
            const QString row = QStringLiteral("%1 %2: %3 ").arg(field.table, field.key, field.column);
            if (!apply) {
                out += row + QStringLiteral("%1 (the patch's: %2)%3\n")
                                 .arg(textOf(field.stored), textOf(field.patched),
                                      field.carriesPatch() ? QString() : QStringLiteral(", not the patch's"));
            } else {
                const QString was = before ? textOf(before->fields[i].stored) : QStringLiteral("unknown");
                const QString now = after ? textOf(after->fields[i].stored) : QStringLiteral("unknown");
                out += row + QStringLiteral("%1 -> %2\n").arg(was, now);
            }
        }
        if (apply && historyAdded(*this)) {
            QStringList values;
            for (const auto &[column, value] : after->lastHistoryRow)
                values << column + QLatin1Char(' ') + textOf(value);
            out += QStringLiteral("updates, a new row: %1\n").arg(values.join(QStringLiteral(", ")));
        }
        if (const auto &presence = after ? after : before) {
            out += QStringLiteral("updates: a row of this patch %1; %2\n")
                       .arg(presence->historyPresent ? QStringLiteral("is there") : QStringLiteral("is not there"),
                            presence->historyLast ? QStringLiteral("it is the row added last") : QStringLiteral("the row added last is another"));
            out += QStringLiteral("State: %1\n").arg(stateName(presence->state()));
            if (!apply && presence->refusal)
                out += QStringLiteral("Apply would refuse: error %1: %2\n").arg(presence->refusal->number()).arg(presence->refusal->description());
        }
    }
    if (outcome)
        out += *outcome + QLatin1Char('\n');
    return out;
}

QString RunReport::json() const
{
    QJsonObject report{{QStringLiteral("program"), ProgramName},
                       {QStringLiteral("version"), QLatin1String(olbra::version::Text)},
                       {QStringLiteral("database"), database.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(database)}};
    const auto &presence = after ? after : before;
    report[QStringLiteral("state")] = presence ? QJsonValue(stateName(presence->state())) : QJsonValue(QJsonValue::Null);
    QJsonArray fieldList;
    if (presence) {
        for (qsizetype i = 0; i < fieldsOf(*this).size(); ++i) {
            const modPatch::PatchedField &field = fieldsOf(*this)[i];
            QJsonObject entry{{QStringLiteral("table"), field.table}, {QStringLiteral("key"), field.key}, {QStringLiteral("column"), field.column}};
            if (apply) {
                entry[QStringLiteral("before")] = before ? jsonOf(before->fields[i].stored) : QJsonValue(QJsonValue::Null);
                entry[QStringLiteral("after")] = after ? jsonOf(after->fields[i].stored) : QJsonValue(QJsonValue::Null);
            } else {
                entry[QStringLiteral("before")] = jsonOf(field.stored);
            }
            fieldList.append(entry);
        }
        if (apply && historyAdded(*this))
            for (const auto &[column, value] : after->lastHistoryRow)
                fieldList.append(QJsonObject{{QStringLiteral("table"), QStringLiteral("updates")},
                                             {QStringLiteral("key"), QStringLiteral("a new row")},
                                             {QStringLiteral("column"), column},
                                             {QStringLiteral("before"), QJsonValue::Null},
                                             {QStringLiteral("after"), jsonOf(value)}});
    }
    report[QStringLiteral("fields")] = fieldList;
    if (!apply)
        report[QStringLiteral("refusal")] = presence && presence->refusal
            ? QJsonValue(QJsonObject{{QStringLiteral("number"), presence->refusal->number()},
                                     {QStringLiteral("description"), presence->refusal->description()}})
            : QJsonValue(QJsonValue::Null);
    report[QStringLiteral("history")] = QJsonObject{{QStringLiteral("present"), presence && presence->historyPresent},
                                                    {QStringLiteral("last"), presence && presence->historyLast}};
    QJsonArray errorList;
    for (const Report &error : errors)
        errorList.append(QJsonObject{{QStringLiteral("number"), error.number},
                                  {QStringLiteral("description"), error.description},
                                  {QStringLiteral("context"), error.context}});
    report[QStringLiteral("errors")] = errorList;
    if (apply)
        report[QStringLiteral("outcome")] = outcome ? QJsonValue(*outcome) : QJsonValue(modPatch::Outcome::NotApplied);
    return QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
}

} // namespace CommandLine
