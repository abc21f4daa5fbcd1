#pragma once

#include "desktop/Version.h"

#include <QString>

#include <optional>

namespace olbra {

struct ProgramVersion {
    int major;
    int minor;
    int revision;
};

/// The program's version as the build states it.
constexpr ProgramVersion programVersion() { return {version::Major, version::Minor, version::Revision}; }

/// The running program file, from the kernel's link, read once and decoded as every file name
/// is: a byte that is not UTF-8 becomes U+FFFD, and the data connection tells such a name from a
/// missing file. Empty when the kernel does not say.
QString runningProgramFile();

/// What the run knows of the program that runs it and the user it runs as.
class ProgramFacts {
public:
    virtual ~ProgramFacts();

    /// Who the program runs as, from the process's own ids and the kernel: never from what the
    /// environment claims. Names are the system's, or the numbers when it knows none.
    struct Identity {
        unsigned uid = 0;
        QString user;
        unsigned euid = 0;
        QString effectiveUser;
        /// The user who logged in to the session (sudo does not change it); none when the kernel
        /// keeps none.
        std::optional<unsigned> loginUid;
        QString loginUser;
    };

    /// The absolute path of the running program file.
    virtual QString programFile() const;
    virtual Identity identity() const;

    /// The folder that holds the running program file, not the working folder.
    QString programFolder() const;
    /// The program file's name without folder and extension.
    QString executableName() const;
};

} // namespace olbra
