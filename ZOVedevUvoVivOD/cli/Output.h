#pragma once

#include <QString>

#include <cstdio>

/// Standard output and error of the command line. A report that cannot be written is remembered,
/// so that a script never reads a lost report as a run that had nothing to say.
namespace CommandLine::Output {

/// Gives a closed standard output or error the null device, so that no file the program opens
/// takes its number (and the report with it); a closed standard output counts as a lost report.
void guardStandardStreams();
/// Writes the text; a failure to write standard output is remembered.
void print(std::FILE *stream, const QString &text);
/// True once writing standard output failed.
bool reportLost();
/// The exit code of a run whose report was lost, after its one line on standard error.
int endWithLostReport();

} // namespace CommandLine::Output
