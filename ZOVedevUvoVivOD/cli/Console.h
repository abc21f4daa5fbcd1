#pragma once

#include "data/Failure.h"
#include "desktop/Desktop.h"
#include "errors/modERR.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace olbra {

/// The desktop of a run without a window: what would be a box goes to standard error, as the box
/// would read, and every error report and notice is also kept for the summary, a failure no routine
/// caught included (the run then goes on to its summary instead of ending). Nothing is started,
/// nothing is asked: the only question would start OLBRA.
class Console {
public:
    Console() : m_boxes(*this), m_starter(m_facts), m_end(*this) {}
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    Desktop desktop() { return {m_boxes, m_starter, m_clock, m_auditLog, m_end, m_facts}; }

    const QList<Report> &reports() const { return m_reports; }
    /// Keeps a report that was not a box (what the run found it would fail on), told on standard
    /// error as a box's would be.
    void keep(const Report &report);
    /// Adds a line to standard error, after what the boxes showed there.
    static void tell(const QString &line);
    /// The notices, as standard error showed them.
    const QStringList &notices() const { return m_notices; }
    /// The last line written to the system log, if any.
    const std::optional<QString> &auditLine() const { return m_auditLog.last; }

private:
    class Boxes : public MessageBoxes {
    public:
        explicit Boxes(Console &console) : m_console(console) {}
        std::int16_t messageBox(BoxKind kind, const QString &title, const QString &text) override;
        std::int16_t reportFailure(const Failure &failure, const QString &context, const QString &title, const QString &text) override;

    private:
        Console &m_console;
    };
    class Starter : public ProgramStarter {
    public:
        using ProgramStarter::ProgramStarter;
        void startProgram(const QString &name, int showState) override;
    };
    class End : public ProgramEnd {
    public:
        explicit End(Console &console) : ProgramEnd(console.m_boxes), m_console(console) {}
        void endProgram(ExitCode code) override;
        void endWithUncaughtFailure(const Failure &failure) override;

    private:
        Console &m_console;
    };

    // The system log, the line written remembered for the report.
    class RememberedAuditLog : public AuditLog {
    public:
        void write(const Entry &entry) override
        {
            AuditLog::write(entry);
            last = entry.line;
        }
        std::optional<QString> last;
    };

    ProgramFacts m_facts;
    Clock m_clock;
    RememberedAuditLog m_auditLog;
    Boxes m_boxes;
    Starter m_starter;
    End m_end;
    QList<Report> m_reports;
    QStringList m_notices;
};

} // namespace olbra
