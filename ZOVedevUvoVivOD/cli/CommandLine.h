#pragma once

namespace olbra {

/// The program without its window, for scripts and deployment tools: no display or session bus is
/// needed.
class CommandLine {
public:
    /// True when the arguments ask for the command line: one of its own options, or any other
    /// "--word" that is not one of Qt's own (a mistyped option gets the usage error). Anything else
    /// (a file from a file manager, Qt's own -style or --style) leaves the window's program to open
    /// its window.
    static bool isAsked(int argc, char *argv[]);
    /// Parses the arguments, does what they ask and returns the exit code.
    static int run(int argc, char *argv[]);
};

} // namespace olbra
