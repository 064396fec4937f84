#include "terminal_answers.hpp"

#include <string_view>

#include "velkor/build_config.hpp"
#ifdef _WIN32
#include "velkor/sim/pipe_transport.hpp"
#else
#include "velkor/sim/private_dir.hpp"
#endif

namespace velkor::app {

std::optional<int> AnswerOnTerminal(int argc, const char* const* argv, std::ostream& out) {
    bool help = false;
    bool version = false;
    // Starts at 1, past the program's name. Words are compared whole and wherever they stand, so
    // "--record --help" asks for help while "--helpful" does not.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        help = help || a == "--help" || a == "-h";
        version = version || a == "--version";
    }
    if (help) {
        // The default simulator folder is filled in from DefaultSimulatorDir, so the text holds no
        // path of its own.
        out << "velkor-updater " << kVersionText
            << ": the window that updates the USB-PD controller firmware of Velkor docks.\n"
               "Usage: velkor-updater [OPTIONS]\n"
               "\n"
               "Options:\n"
               "  -h,--help                   Print this help message and exit\n"
               "  --version                   Display program version information and exit\n"
               "  --simulator[=DIR]           Also look for virtual docks of velkor-dock-sim, in "
               "DIR or in its\n"
               "                              default folder ("
            << sim::DefaultSimulatorDir()
            << ")\n"
               "  --record DIR                Record each dock session (every report exchanged) "
               "into DIR,\n"
               "                              one file per session, to send with a problem "
               "report\n"
               "\n"
               "Runs in the folder that holds config.ini and writes the daily log into its Logs "
               "folder\n"
               "when that exists; velkor-updater-launch prepares such a folder for each user and "
               "starts\n"
               "the window there. Qt's own options (for example -platform offscreen) are accepted "
               "too.\n";
        return 0;
    }
    if (version) {
        out << "velkor-updater " << kVersionText << "\n";
        return 0;
    }
    // No value, as opposed to 0, tells the caller to go on.
    return std::nullopt;
}

}  // namespace velkor::app
