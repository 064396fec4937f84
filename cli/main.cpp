// velkorctl: the updater's core for scripts, factory lines and people without a display.
#include "commands.hpp"
#include "docks.hpp"

#include <cstdio>
#include <iostream>

#include "velkor/build_config.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velkorctl {
namespace {
int g_exit_code = kExitOk;
}  // namespace

void SetExitCode(int code) { g_exit_code = code; }
int ExitCode() { return g_exit_code; }

void PrintError(const std::string& reason) { std::cerr << "velkorctl: " << reason << "\n"; }

void OpenLog(velkor::CLogger& logger) {
    if (!logger.Open() && !logger.OpenProblem().empty())
        PrintError("no log: " + logger.OpenProblem());
}

std::string NoDockFoundText() {
    return std::string("no dock found (looking for ") + velkor::kMatchText + ")";
}

std::string Hex(std::uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace velkorctl

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes as on Linux (LF line ends, JSON as written) for the scripts that read them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    CLI::App app{std::string("velkorctl ") + velkor::kVersionText +
                 ": inspect firmware images and update the USB-PD controller of Velkor docks."};
    app.set_version_flag("--version", std::string("velkorctl ") + velkor::kVersionText);
    app.footer(velkorctl::kExitCodesHelp);
    app.require_subcommand(1);
    // One line on stderr for a bad command line, like every other failure.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "velkorctl: " + std::string(e.what()) + " (see --help)\n";
    });
    velkorctl::RegisterDockOptions(app);
    velkorctl::RegisterImageInfo(app);
    velkorctl::RegisterList(app);
    velkorctl::RegisterInfo(app);
    velkorctl::RegisterUpdate(app);
    velkorctl::RegisterReadFlash(app);
    velkorctl::RegisterVerify(app);
    velkorctl::RegisterRepair(app);
    velkorctl::RegisterWatch(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? velkorctl::kExitOk : velkorctl::kExitUsage;
    }
    return velkorctl::ExitCode();
}
