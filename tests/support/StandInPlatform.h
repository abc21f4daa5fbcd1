#pragma once

#include "desktop/Desktop.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// A desktop for the tests, the benchmark and the fuzz target, seam by seam: records every message
/// box and answers it as scripted, records the programs it is asked to start, the ends it is asked
/// for (with their exit codes), the failures no routine caught and the audit lines, and stands in
/// for the program file, the user and today's date. A run takes it through desktop().
class StandInPlatform {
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
    StandInPlatform(const StandInPlatform &) = delete;
    StandInPlatform &operator=(const StandInPlatform &) = delete;

    /// The seams for a run.
    olbra::Desktop desktop() { return {m_boxes, m_starter, m_clock, m_auditLog, m_end, m_facts}; }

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
    /// Set: starting a program goes to the real starter with this path's folder as the program
    /// folder (the lookup and the start are real); unset: the start is only recorded.
    bool startForReal = false;
    /// Set: the day the program takes for today, so that a run across midnight dates its history
    /// row as the test expects; unset: the real date.
    std::optional<QDate> date;
    /// The user the program runs as.
    QString user = QStringLiteral("lab-user");
    /// The audit lines the run wrote, in order.
    QStringList auditLines;
    QList<olbra::AuditLog::Entry> auditEntries;
    /// Called as each box comes up, once it is recorded; it may throw, as a box that cannot be
    /// shown would.
    std::function<void(const Box &)> whenShown;
    /// Called each time the run asks for today's date, before it is answered.
    std::function<void()> whenDateAsked;
    /// Called as each start is asked for, once it is recorded; it may throw, as a start that fails
    /// would.
    std::function<void(const Start &)> whenStarted;

private:
    class Boxes : public olbra::MessageBoxes {
    public:
        explicit Boxes(StandInPlatform &platform) : m_platform(platform) {}
        std::int16_t messageBox(olbra::BoxKind kind, const QString &title, const QString &text) override;

    private:
        StandInPlatform &m_platform;
    };
    class Facts : public olbra::ProgramFacts {
    public:
        explicit Facts(StandInPlatform &platform) : m_platform(platform) {}
        QString programFile() const override;
        Identity identity() const override;

    private:
        StandInPlatform &m_platform;
    };
    class Starter : public olbra::ProgramStarter {
    public:
        explicit Starter(StandInPlatform &platform) : ProgramStarter(platform.m_facts), m_platform(platform) {}
        void startProgram(const QString &name, int showState) override;

    private:
        StandInPlatform &m_platform;
    };
    class Clock : public olbra::Clock {
    public:
        explicit Clock(StandInPlatform &platform) : m_platform(platform) {}
        QDate currentDate() const override;

    private:
        StandInPlatform &m_platform;
    };
    class AuditLog : public olbra::AuditLog {
    public:
        explicit AuditLog(StandInPlatform &platform) : m_platform(platform) {}
        /// Kept in auditLines (the line) and auditEntries, never sent to a log.
        void write(const Entry &entry) override
        {
            m_platform.auditLines.append(entry.line);
            m_platform.auditEntries.append(entry);
        }

    private:
        StandInPlatform &m_platform;
    };
    class End : public olbra::ProgramEnd {
    public:
        explicit End(StandInPlatform &platform) : ProgramEnd(platform.m_boxes), m_platform(platform) {}
        void endProgram(olbra::ExitCode code) override;
        void endWithUncaughtFailure(const olbra::Failure &failure) override;

    private:
        StandInPlatform &m_platform;
    };

    Boxes m_boxes;
    Facts m_facts;
    Starter m_starter;
    Clock m_clock;
    AuditLog m_auditLog;
    End m_end;
};
