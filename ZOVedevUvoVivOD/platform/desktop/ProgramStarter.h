#pragma once

#include <QString>

namespace olbra {

class ProgramFacts;

/// Show state that asks a started program to come up minimized and active.
inline constexpr int ShowMinimized = 2;

/// Where a program given by its bare file name is found: in the program folder first, then along
/// the search path. Empty and relative entries of the path stand for the working folder and are
/// skipped, so that a program planted there never runs. Empty when found nowhere.
QString findProgram(const QString &name, const QString &programFolder, const QString &searchPath);

/// Starts the program at an absolute path apart from this one: not waited for, no zombie left.
/// The show state reaches it in the environment variable OLBRA_SHOW_STATE, as X11 has no way for a
/// starter to impose one. Throws when it cannot be started.
void startDetached(const QString &absolutePath, int showState);

/// Starting another program by its bare file name, without waiting for it.
class ProgramStarter {
public:
    /// Programs are looked for beside the running one first.
    explicit ProgramStarter(const ProgramFacts &facts) : m_facts(facts) {}
    virtual ~ProgramStarter();
    /// Finds the program (findProgram) and starts it (startDetached); FileNotFound when it is
    /// found nowhere.
    virtual void startProgram(const QString &name, int showState);

private:
    const ProgramFacts &m_facts;
};

} // namespace olbra
