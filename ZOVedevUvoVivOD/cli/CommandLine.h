#pragma once

/// The program without its window, for scripts and deployment tools: with any argument, main()
/// hands over here and no display or session bus is needed.
namespace CommandLine {

/// Parses the arguments, does what they ask and returns the exit code.
int run(int argc, char *argv[]);

} // namespace CommandLine
