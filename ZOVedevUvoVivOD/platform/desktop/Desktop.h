#pragma once

#include "desktop/AuditLog.h"
#include "desktop/Clock.h"
#include "desktop/MessageBoxes.h"
#include "desktop/ProgramEnd.h"
#include "desktop/ProgramFacts.h"
#include "desktop/ProgramStarter.h"

namespace olbra {

/// What a run asks of its desktop, seam by seam: the window's program, the command line and the
/// tests each give the run theirs.
struct Desktop {
    MessageBoxes &boxes;
    ProgramStarter &starter;
    Clock &clock;
    AuditLog &auditLog;
    ProgramEnd &end;
    const ProgramFacts &facts;
};

/// The system's own seams around the boxes of a program: the program file, the starter, the
/// clock, the system log and the end at once.
class SystemDesktop {
public:
    explicit SystemDesktop(MessageBoxes &boxes) : m_boxes(boxes), m_starter(m_facts), m_end(boxes) {}
    SystemDesktop(const SystemDesktop &) = delete;
    SystemDesktop &operator=(const SystemDesktop &) = delete;

    Desktop desktop() { return {m_boxes, m_starter, m_clock, m_auditLog, m_end, m_facts}; }

private:
    MessageBoxes &m_boxes;
    ProgramFacts m_facts;
    ProgramStarter m_starter;
    Clock m_clock;
    AuditLog m_auditLog;
    ProgramEnd m_end;
};

} // namespace olbra
