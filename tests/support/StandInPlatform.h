#pragma once

#include "desktop/Desktop.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// A desktop for the tests, the benchmark and the fuzz target: records every message box and
/// answers it as scripted, records the programs it is asked to start, the ends it is asked for
/// (with their exit codes) and the failures no routine caught, and can stand in for the program
/// file, the data connection and today's date. It puts itself in place for its lifetime.
class StandInPlatform : public olbra::Desktop {
public:
    struct Box {
        olbra::BoxKind kind;
        QString title;
        QString text;
    };
    struct Start {
        QString name;
        int showState;
    };

    StandInPlatform();
    ~StandInPlatform() override;
    StandInPlatform(const StandInPlatform &) = delete;
    StandInPlatform &operator=(const StandInPlatform &) = delete;

    std::int16_t messageBox(olbra::BoxKind kind, const QString &title, const QString &text) override;
    QString programFile() const override;
    void startProgram(const QString &name, int showState) override;
    void endProgram(int exitCode) override;
    void endWithUncaughtFailure(const olbra::Failure &failure) override;
    std::unique_ptr<olbra::DataConnection> createDataConnection() override;
    QDate currentDate() const override;
    QString userName() const override { return user; }
    /// Kept in auditLines, never sent to the system log.
    void writeAuditLine(const QString &line) override { auditLines.append(line); }

    /// Everything the run asked of the desktop besides its data, one line each ("box: ...",
    /// "start: ...", "end: <exit code>", "uncaught: <number> <description>"); empty after a run
    /// that asked for nothing.
    QStringList incidents() const;
    /// Forgets what was recorded; the scripted answers and settings stay.
    void clearRecords();

    QList<Box> boxes;
    QList<Start> starts;
    int endCount = 0;
    QList<int> exitCodes;
    QList<olbra::Failure> uncaught;

    /// Answers to the question boxes, in order; unscriptedAnswer once they run out.
    QList<std::int16_t> questionAnswers;
    std::int16_t unscriptedAnswer = olbra::Answer::Yes;
    /// Empty: the real program file.
    QString programFilePath;
    /// Set: starting a program goes to the real desktop with this path as the program folder
    /// (the lookup and the start are real); unset: the start is only recorded.
    bool startForReal = false;
    /// Set: the data connections the program creates come from here.
    std::function<std::unique_ptr<olbra::DataConnection>()> connectionFactory;
    /// Set: the day the program takes for today, so that a run across midnight dates its history
    /// row as the test expects; unset: the real date.
    std::optional<QDate> date;
    /// The user the program runs as.
    QString user = QStringLiteral("lab-user");
    /// The audit lines the run wrote, in order.
    QStringList auditLines;
};
