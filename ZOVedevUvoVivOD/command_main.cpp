// The command on the PATH: the command line without the window's libraries. Without arguments it
// hands over to the window program beside its own file, as that program is started from a menu.
#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "desktop/ExitCode.h"
#include "desktop/ProgramFacts.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc > 1) {
        // One run matches each of its few patterns a handful of times: compiling them to machine
        // code costs more than the matching it speeds up. A caller's own setting stands.
        setenv("QT_ENABLE_REGEXP_JIT", "0", 0);
        return olbra::CommandLine::run(argc, argv);
    }
    // Beside this command's own file, links resolved, so that a symlink on the PATH leads to the
    // program folder.
    const QString self = olbra::runningProgramFile();
    const QByteArray program = self.isEmpty() ? QByteArray() : QFile::encodeName(QFileInfo(self).absolutePath() + QStringLiteral("/OLBRADURADIRURI"));
    if (!program.isEmpty()) {
        char *const arguments[] = {const_cast<char *>(program.constData()), nullptr};
        execv(program.constData(), arguments);
    }
    olbra::Output::setProgramName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    olbra::Output::error(QStringLiteral("cannot start the patch window %1: %2")
                             .arg(QFile::decodeName(program), program.isEmpty() ? QStringLiteral("the command's own file is unknown")
                                                                                : QString::fromLocal8Bit(std::strerror(errno))));
    return olbra::toInt(olbra::ExitCode::UncaughtFailure);
}
