// The command on the PATH: the command line without the window's libraries. Without arguments it
// hands over to the window program beside its own file, as that program is started from a menu.
#include "cli/CommandLine.h"
#include "desktop/ExitCode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// The window program's file: beside this command's own file, links resolved, so that a symlink on
// the PATH leads to the program folder.
std::string windowProgram()
{
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0)
        return {};
    self.resize(static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "OLBRADURADIRURI";
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1) {
        // One run matches each of its few patterns a handful of times: compiling them to machine
        // code costs more than the matching it speeds up. A caller's own setting stands.
        setenv("QT_ENABLE_REGEXP_JIT", "0", 0);
        return CommandLine::run(argc, argv);
    }
    const std::string program = windowProgram();
    if (!program.empty()) {
        char *const arguments[] = {const_cast<char *>(program.c_str()), nullptr};
        execv(program.c_str(), arguments);
    }
    std::fprintf(stderr, "%s: cannot start the patch window %s: %s\n", argv[0], program.c_str(),
                 program.empty() ? "the command's own file is unknown" : std::strerror(errno));
    return olbra::ExitCode::UncaughtFailure;
}
