#pragma once

#include <QByteArray>
#include <QString>

namespace olbra {

/// Standard output and error of the command line. A report that cannot be written is remembered,
/// so that a script never reads a lost report as a run that had nothing to say.
class Output {
public:
    /// Gives a closed standard output or error the null device, so that no file the program opens
    /// takes its number (and the report with it); a closed standard output counts as a lost
    /// report. Ignores SIGPIPE: a reader that goes away (`| head`) is a lost report, told by the
    /// exit code, not a signal that ends the run with nothing said.
    static void guardStandardStreams();
    /// The program's name as the user typed it, which begins every line on standard error.
    static void setProgramName(const QString &name);
    static const QString &programName();

    /// Writes the report, every byte of it; a failure to write it is remembered.
    static void report(const QString &text);
    /// Writes one or more lines to standard error, each beginning with the program's name.
    static void error(const QString &text);
    /// True once writing the report failed.
    static bool reportLost();
    /// The exit code of a run whose report was lost, after its one line on standard error.
    static int endWithLostReport();
};

} // namespace olbra
