#pragma once
// `velkor-updater --help` and `--version`: answered on the terminal before the window is made
// (before Qt looks for a display), so that they work over ssh and in scripts. Both windows.
#include <optional>
#include <ostream>

namespace velkor::app {

// The exit code when the command line asks only for help or the version (printed to `out`);
// nothing when the window should start. Other arguments, Qt's own among them, are left alone.
std::optional<int> AnswerOnTerminal(int argc, const char* const* argv, std::ostream& out);

}  // namespace velkor::app
