// velkorctl: the updater's core for scripts, factory lines and people without a display.
#include "commands.hpp"
#include "docks.hpp"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "velkor/build_config.hpp"
#include "velkor/completion/completion.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velkorctl {
namespace {
// Shared by the whole process. It starts at kExitOk, so a run in which SetExitCode is never called
// ends as a success.
int g_exit_code = kExitOk;
}  // namespace

// The last call wins: a later kExitOk would wipe out an earlier failure.
void SetExitCode(int code) { g_exit_code = code; }
int ExitCode() { return g_exit_code; }

void PrintError(const std::string& reason) { std::cerr << "velkorctl: " << reason << "\n"; }

// Builds the table from kExitCodeTable, which --help shows as its footer.
std::string ExitCodesHelp() {
    // "  NN meaning", wrapped at spaces; the lines that go on are indented past the code.
    constexpr std::size_t kWidth = 92;
    const std::string indent(5, ' ');
    std::string text = "Exit codes:\n";
    for (const ExitCodeMeaning& e : kExitCodeTable) {
        std::string line = "  " + std::to_string(e.code);
        // Pads "  7" to five columns, where the wrapped lines begin too. A three-digit code would
        // leave no gap before the first word, and a longer one would be cut.
        line.resize(indent.size(), ' ');
        std::string word;
        bool first = true;
        std::istringstream words(e.meaning);
        while (words >> word) {
            // A line of exactly 92 columns stays whole. The test of `first` gives a word too long
            // for any line a line of its own, instead of putting out an empty one before it.
            if (!first && line.size() + 1 + word.size() > kWidth) {
                text += line + "\n";
                line = indent;
                first = true;
            }
            line += (first ? "" : " ") + word;
            first = false;
        }
        text += line + "\n";
    }
    return text;
}

// Copies well-formed UTF-8 as it is and writes the bytes of control characters and malformed
// sequences as \xNN, so a newline becomes \x0A. A backslash in the text is not escaped, so the
// result cannot be turned back with certainty.
std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The sequence length told by the lead byte; 0 for a stray continuation byte or 0xF8 and
        // up.
        const std::size_t n = c < 0x80             ? 1
                              : (c & 0xE0) == 0xC0 ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 0;
        // A sequence cut off by the end of the text fails here, which keeps the loop below from
        // reading past it.
        bool ok = n > 0 && i + n <= text.size();
        // The lead byte's payload, to which each further byte adds six bits: E2 82 AC gives 0x2,
        // 0x82, then 0x20AC.
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is refused.
        ok = ok && cp >= kLeast[n] && (cp < 0xD800 || cp > 0xDFFF) && cp <= 0x10FFFF;
        const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
        if (!ok || control) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned{c});
            out += hex;
            // Moves on by one byte, not n, so that a good character after a broken lead byte
            // survives: C3 41 gives \xC3A.
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

// A log that cannot be opened is reported but does not stop the command; without a reason from
// OpenProblem nothing is printed.
void OpenLog(velkor::CLogger& logger) {
    if (!logger.Open() && !logger.OpenProblem().empty())
        PrintError("no log: " + logger.OpenProblem());
}

std::string NoDockFoundText() {
    return std::string("no dock found (looking for ") + velkor::kMatchText + ")";
}

// `digits` is a minimum: Hex(0x1A, 4) gives 0x001A, while a wider value keeps all its digits. The
// buffer holds up to 13 digits.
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
    app.footer(velkorctl::ExitCodesHelp());
    app.require_subcommand(1);
    // One line on stderr for a bad command line, like every other failure.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "velkorctl: " + std::string(e.what()) + " (see --help)\n";
    });
    velkorctl::SetRecordedCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    velkorctl::RegisterDockOptions(app);
    velkorctl::RegisterImageInfo(app);
    velkorctl::RegisterList(app);
    velkorctl::RegisterInfo(app);
    velkorctl::RegisterUpdate(app);
    velkorctl::RegisterReadFlash(app);
    velkorctl::RegisterVerify(app);
    velkorctl::RegisterRepair(app);
    velkorctl::RegisterWatch(app);
    velkorctl::RegisterDoctor(app);
    velkor::completion::AddCompletionOption(app, "velkorctl");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? velkorctl::kExitOk : velkorctl::kExitUsage;
    }
    return velkorctl::ExitCode();
}
