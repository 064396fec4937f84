// velkor-dock-sim: plugs virtual docks in over Unix sockets (Windows: named pipes) until
// SIGINT, SIGTERM (Windows: Ctrl+C, Ctrl+Break, closing the console) or
// `velkor-dock-sim ctl ... quit`; `ctl` talks to a running one.
#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <signal.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "control.hpp"
#include "import.hpp"
#include "velkor/build_config.hpp"
#include "velkor/completion/completion.hpp"
#include "velkor/base/files.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/sim/dock.hpp"
#include "velkor/sim/dock_serial.hpp"
#include "velkor/sim/replay_script.hpp"
#ifdef _WIN32
#include "velkor/sim/pipe_transport.hpp"
#else
#include "velkor/sim/private_dir.hpp"
#endif

using namespace velkor;
using namespace velkor::sim;

namespace {

bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& out) {
    try {
        std::size_t used = 0;
        out = std::stoull(text, &used, 0);
        return used == text.size() && out <= max && text.find('-') == std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

#ifdef _WIN32
// CNG: no OpenSSL for this target.
std::string Sha256Hex(const std::vector<std::uint8_t>& data) {
    unsigned char md[32] = {};
    unsigned int len = 0;
    BCRYPT_ALG_HANDLE sha256 = nullptr;
    if (BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
        if (BCryptHash(sha256, nullptr, 0, const_cast<PUCHAR>(data.data()),
                       static_cast<ULONG>(data.size()), md, sizeof md) == 0)
            len = sizeof md;
        BCryptCloseAlgorithmProvider(sha256, 0);
    }
#else
std::string Sha256Hex(const std::vector<std::uint8_t>& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
#endif
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", unsigned{md[i]});
        hex += buf;
    }
    return hex;
}

#ifdef _WIN32
std::atomic<bool> g_console_stop{false};

// Ctrl+C, Ctrl+Break and a closing console end the run as SIGINT and SIGTERM do elsewhere.
BOOL WINAPI OnConsoleStop(DWORD) {
    g_console_stop = true;
    return TRUE;
}
#endif

struct RunOptions {
    std::string dir = DefaultSimulatorDir();
    std::string name = "dock0";
    unsigned count = 0;  // 0: one dock named NAME; N: N docks named NAME0..NAME(N-1)
    std::string bridge_version = "120";
    std::string board = "64";
    std::string hardware_id = "0x1100";
    std::vector<std::string> pdos;
    std::string image;
    std::string firmware_version = "1.11.9_00.01";
    std::vector<std::string> faults;
    std::vector<std::string> faults_for;    // DOCK:SPEC
    std::vector<std::string> versions_for;  // DOCK:VERSION
    std::string serial;                     // every dock's USB serial number
    std::vector<std::string> serials_for;   // DOCK:SERIAL
    std::string time = "real";
    bool time_given = false;
    std::string reset_delay_ms = "1000";
    std::string replay;  // a recording to replay; empty: the models
};

constexpr unsigned kMaxDocks = 64;

int Fail(const std::string& text) {
    std::cerr << "velkor-dock-sim: " << text << "\n";
    return 1;
}

bool ValidName(const std::string& name) {
    return std::regex_match(name, std::regex("[A-Za-z0-9_.-]+")) && name != "." && name != "..";
}

// One plugged dock: its model, its socket and its control socket.
struct SimDock {
    std::string name;
    std::string serial;
    DockSettings settings;
    std::unique_ptr<Dock> dock;
    std::unique_ptr<tool::DockServer> server;
    std::unique_ptr<tool::ControlServer> control;
};

std::string StateJson(const SimDock& d, const std::string& time_text) {
    Dock& dock = *d.dock;
    nlohmann::json j;
    j["name"] = d.name;
    j["socket"] = d.server->socket_path();
    j["plugged"] = d.server->listening();
    j["power_on"] = dock.ControllerPowered();
    const auto region = dock.BootedRegion();
    j["booted_region"] = region ? nlohmann::json(*region) : nlohmann::json(nullptr);
    const std::string version = dock.VersionText();
    j["version"] = version.empty() ? nlohmann::json(nullptr) : nlohmann::json(version);
    j["flash_sha256"] = Sha256Hex(dock.FlashBytes());
    j["exchanges"] = dock.ExchangeCount();
    j["departures"] = dock.Generation();  // unplugs, resets and lost links so far
    j["bridge_version"] = d.settings.bridge_version;
    j["board"] = d.settings.board;
    j["hardware_id"] = d.settings.hardware_id;
    j["time"] = time_text;
    j["reset_delay_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(d.settings.reset_delay).count();
    nlohmann::json faults = nlohmann::json::array();
    for (const auto& f : dock.Faults())
        faults.push_back(ToString(f));
    j["faults"] = faults;
    if (const auto replay = dock.Replay()) {
        nlohmann::json r;
        r["state"] = ReplayStateText(replay->state);
        r["matched"] = replay->matched;
        r["of"] = replay->of;
        if (replay->report > 0)
            r["report"] = replay->report;
        if (replay->expected)
            r["expected"] = HexText(*replay->expected);
        if (replay->received)
            r["received"] = HexText(*replay->received);
        j["replay"] = r;
    }
    return j.dump();
}

// "DOCK:REST" of a per-dock option, for a dock named in names.
bool SplitForDock(const std::string& text, const std::vector<std::string>& names,
                  std::size_t& index, std::string& rest) {
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string name = text.substr(0, colon);
    for (index = 0; index < names.size(); ++index) {
        if (names[index] == name) {
            rest = text.substr(colon + 1);
            return true;
        }
    }
    return false;
}

std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names)
        list += (list.empty() ? "" : ", ") + n;
    return list;
}

int Run(const RunOptions& o, bool image_given) {
    if (!ValidName(o.name))
        return Fail("--name takes letters, digits, '_', '.' and '-'");
    if (o.count > kMaxDocks)
        return Fail("--count: 1 to " + std::to_string(kMaxDocks));
    std::vector<std::string> names;
    if (o.count == 0)
        names.push_back(o.name);
    for (unsigned i = 0; i < o.count; ++i)
        names.push_back(o.name + std::to_string(i));

    DockSettings s;
    unsigned long long v = 0;
    if (!ParseUnsigned(o.bridge_version, 0xFFFF, v))
        return Fail("--bridge-version: 0 to 65535");
    s.bridge_version = static_cast<std::uint16_t>(v);
    if (!ParseUnsigned(o.board, 0xFF, v))
        return Fail("--board: 0 to 255");
    s.board = static_cast<std::uint8_t>(v);
    if (!ParseUnsigned(o.hardware_id, 0xFFFFFFFF, v))
        return Fail("--hardware-id: a 32-bit number");
    s.hardware_id = static_cast<std::uint32_t>(v);
    if (!ParseUnsigned(o.reset_delay_ms, 3'600'000, v))
        return Fail("--reset-delay-ms: 0 to 3600000");
    s.reset_delay = std::chrono::milliseconds(v);
    if (!o.pdos.empty()) {
        s.pdos.clear();
        for (const auto& p : o.pdos) {
            const auto colon = p.find(':');
            unsigned long long mv = 0, ma = 0;
            if (colon == std::string::npos || !ParseUnsigned(p.substr(0, colon), 51150, mv) ||
                !ParseUnsigned(p.substr(colon + 1), 10230, ma))
                return Fail("--pdo " + p + ": MILLIVOLTS:MILLIAMPS (at most 51150:10230)");
            s.pdos.push_back(Pdo{static_cast<std::uint32_t>(mv), static_cast<std::uint32_t>(ma)});
        }
    }
    for (const auto& text : o.faults) {
        std::string error;
        const auto f = ParseFault(text, &error);
        if (!f)
            return Fail("--fault " + text + ": " + error);
        s.faults.push_back(*f);
    }
    if (image_given) {
        // Refused unread when it is no regular file (a FIFO would hang) or larger than the flash.
        std::string bytes;
        if (const FileReadError e = ReadRegularFile(o.image, Flash::kSize, &bytes);
            e != FileReadError::None)
            return Fail("--image " + o.image + ": " + FileReadErrorText(e, Flash::kSize));
        s.image.assign(bytes.begin(), bytes.end());
    } else {
        const auto version = ParseVersionText(o.firmware_version);
        if (!version)
            return Fail("--firmware-version " + o.firmware_version +
                        ": expected a.b.c_d.e in hexadecimal");
        s.image = MakeSampleImage(*version);
    }
    Clock::Mode mode = Clock::Mode::Real;
    if (o.time == "instant")
        mode = Clock::Mode::Instant;
    else if (o.time != "real")
        return Fail("--time: real or instant");
    std::string replay_serial;
    if (!o.replay.empty()) {
        // A replay answers as fast as it can unless told to keep the recorded pace.
        if (!o.time_given)
            mode = Clock::Mode::Instant;
        std::string error;
        const auto recording = record::LoadRecording(o.replay, &error);
        if (!recording)
            return Fail("--replay " + o.replay + ": " + error);
        auto script = ReplayScriptOf(
            *recording,
            mode == Clock::Mode::Real ? ReplayScript::Pace::Recorded : ReplayScript::Pace::Fast,
            &error);
        if (!script)
            return Fail("--replay " + o.replay + ": " + error);
        s.replay = std::move(*script);
        if (!recording->dock.serial_blanked)
            replay_serial = recording->dock.serial_number;
    }

    std::vector<SimDock> docks(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        docks[i].name = names[i];
        docks[i].settings = s;
    }
    for (const auto& text : o.faults_for) {
        std::size_t i = 0;
        std::string spec, error;
        if (!SplitForDock(text, names, i, spec))
            return Fail("--fault-for " + text + ": expected DOCK:FAULT with DOCK one of " +
                        NameList(names));
        const auto f = ParseFault(spec, &error);
        if (!f)
            return Fail("--fault-for " + text + ": " + error);
        docks[i].settings.faults.push_back(*f);
    }
    // The careless bridge misbehaves only when a report arrives before the last answer has
    // left, and in instant time every answer has left at once.
    if (mode == Clock::Mode::Instant &&
        std::any_of(docks.begin(), docks.end(), [](const SimDock& d) {
            return std::any_of(
                d.settings.faults.begin(), d.settings.faults.end(),
                [](const Fault& f) { return f.kind == Fault::Kind::BufferOverwritten; });
        }))
        std::fprintf(stderr,
                     "velkor-dock-sim: buffer-overwritten takes effect in real time only "
                     "(--time real); in instant time no report arrives before an answer "
                     "has left\n");
    for (const auto& text : o.versions_for) {
        std::size_t i = 0;
        std::string spec;
        if (!SplitForDock(text, names, i, spec))
            return Fail("--firmware-version-for " + text +
                        ": expected DOCK:VERSION with DOCK one of " + NameList(names));
        if (image_given)
            return Fail("--firmware-version-for cannot be used with --image");
        const auto version = ParseVersionText(spec);
        if (!version)
            return Fail("--firmware-version-for " + text + ": expected a.b.c_d.e in hexadecimal");
        docks[i].settings.image = MakeSampleImage(*version);
    }

    auto valid_serial = [](const std::string& text) {
        return !text.empty() && text.size() <= 126 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
    };
    if (!o.serial.empty() && !valid_serial(o.serial))
        return Fail("--serial: 1 to 126 printable characters without spaces");
    for (auto& d : docks)
        d.serial = o.serial;
    // A replay dock shows the recorded serial, unless --serial says otherwise.
    if (o.serial.empty() && valid_serial(replay_serial))
        docks[0].serial = replay_serial;
    for (const auto& text : o.serials_for) {
        std::size_t i = 0;
        std::string spec;
        if (!SplitForDock(text, names, i, spec) || !valid_serial(spec))
            return Fail("--serial-for " + text + ": expected DOCK:SERIAL with DOCK one of " +
                        NameList(names) + " and a serial of printable characters without spaces");
        docks[i].serial = spec;
    }

#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleStop, TRUE);
#else
    // Signals are taken by this thread alone, through sigtimedwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
#endif

    // One clock for all: in real time each dock's own busy times still pass side by side.
    Clock clock(mode);
    auto stop_all = [&docks, &o]() {
        for (auto& d : docks) {
            if (d.control)
                d.control->Stop();
            if (d.server)
                d.server->Stop();
            if (!d.serial.empty()) {
                std::error_code ignored;
                std::filesystem::remove(std::filesystem::path(o.dir) / DockSerialFileName(d.name),
                                        ignored);
            }
        }
    };
    const std::string time_text = mode == Clock::Mode::Instant ? "instant" : "real";
    for (auto& d : docks) {
        if (d.settings.replay) {
            // Told under the dock's lock: only prints.
            const std::string name = d.name;
            d.settings.on_replay_stop = [name](const ReplayStatus& status) {
                std::cout << "velkor-dock-sim: " << name << ": " << ReplayNotice(status)
                          << std::endl;
            };
        }
        d.dock = std::make_unique<Dock>(clock, d.settings);
        d.server = std::make_unique<tool::DockServer>(*d.dock, o.dir, d.name);
        std::string error;
        // The serial first (the folder is made private by the server's start, so make sure of
        // it here): a host that sees the socket sees the serial too.
        if (!d.serial.empty()) {
#ifdef _WIN32
            const bool folder = EnsureSimulatorDir(o.dir, &error);
#else
            const bool folder = EnsurePrivateDir(o.dir, &error);
#endif
            if (!folder) {
                stop_all();
                return Fail(error);
            }
            std::ofstream serial(std::filesystem::path(o.dir) / DockSerialFileName(d.name),
                                 std::ios::trunc);
            serial << d.serial << "\n";
            if (!serial) {
                stop_all();
                return Fail(o.dir + "/" + DockSerialFileName(d.name) + ": cannot write it");
            }
        }
        if (!d.server->Start(&error)) {
            stop_all();
            return Fail(error);
        }
        const std::string ctl_path = tool::ControlSocketPath(o.dir, d.name);
        SimDock* self = &d;
        d.control = std::make_unique<tool::ControlServer>(
            *d.dock, *d.server, ctl_path,
            [self, time_text]() { return StateJson(*self, time_text); });
        if (!d.control->Start(&error)) {
            stop_all();
            return Fail(error);
        }
        std::cout << "velkor-dock-sim: " << d.server->socket_path() << " (control " << ctl_path
                  << ")" << std::endl;
        if (d.settings.replay)
            std::cout << "velkor-dock-sim: " << d.name << ": replaying " << o.replay << " ("
                      << d.settings.replay->steps.size() << " requests)" << std::endl;
    }

    auto quit_requested = [&docks]() {
        for (const auto& d : docks)
            if (d.control->quit_requested())
                return true;
        return false;
    };
#ifdef _WIN32
    while (!quit_requested() && !g_console_stop)
        Sleep(100);
#else
    const timespec tick{0, 100'000'000};
    while (!quit_requested()) {
        if (sigtimedwait(&stop_signals, nullptr, &tick) > 0)
            break;
    }
#endif
    stop_all();
    return 0;
}

int Control(const std::string& dir, const std::string& name, const std::string& command,
            const std::string& file) {
    if (!ValidName(name))
        return Fail("--name takes letters, digits, '_', '.' and '-'");
    std::string payload, error;
    if (!tool::ControlRequest(tool::ControlSocketPath(dir, name), command, payload, &error))
        return Fail(error);
    if (command == "dump-flash") {
        if (payload.size() != Flash::kSize)
            return Fail("the simulator's flash is " + std::to_string(payload.size()) +
                        " bytes, not " + std::to_string(Flash::kSize));
        std::string why;
        if (!ReplaceFileContent(file, payload, FileWriteMode::New, &why))
            return Fail(file + ": cannot write it (" + why + ")");
        return 0;
    }
    std::cout << tool::Printable(payload) << std::flush;
    return 0;
}

}  // namespace

// The help says what each system really uses: sockets in a folder of mode 0700, or named pipes
// listed by files in a folder that only the user may change.
#ifdef _WIN32
constexpr const char* kHelpTransport = "named pipes";
constexpr const char* kHelpDir =
    "Folder of the virtual docks' pipe listings (yours alone: owner and access list checked)";
constexpr const char* kHelpName =
    "Dock name: the pipe is listed as <match text>#NAME.pipe (with --count: the names' stem, "
    "default \"dock\")";
constexpr const char* kHelpCount =
    "Plug N docks in, named NAME0..NAME(N-1), each with its own pipe, control pipe, flash and "
    "faults (1 to 64)";
constexpr const char* kHelpCtlDir = "Folder of the virtual docks' pipe listings";
#else
constexpr const char* kHelpTransport = "Unix sockets";
constexpr const char* kHelpDir = "Folder of the virtual docks' sockets (private, mode 0700)";
constexpr const char* kHelpName =
    "Dock name: the socket is <match text>#NAME.sock (with --count: the names' stem, default "
    "\"dock\")";
constexpr const char* kHelpCount =
    "Plug N docks in, named NAME0..NAME(N-1), each with its own socket, control socket, flash "
    "and faults (1 to 64)";
constexpr const char* kHelpCtlDir = "Folder of the virtual docks' sockets";
#endif

int main(int argc, char** argv) {
    CLI::App app{std::string("velkor-dock-sim ") + kVersionText +
                 ": plugs virtual Velkor docks in over " + kHelpTransport + " (one, or --count N)"};
    app.set_version_flag("--version", std::string("velkor-dock-sim ") + kVersionText);
    RunOptions o;
    app.add_option("--dir", o.dir, kHelpDir)->type_name("DIR")->capture_default_str();
    app.add_option("--name", o.name, kHelpName)->capture_default_str();
    auto* count = app.add_option("--count", o.count, kHelpCount);
    app.add_option("--bridge-version", o.bridge_version, "Bridge firmware version")
        ->capture_default_str();
    app.add_option("--board", o.board, "Board code on the mode pins (bits 4..7)")
        ->capture_default_str();
    app.add_option("--hardware-id", o.hardware_id, "TPS65982 hardware id")->capture_default_str();
    app.add_option(
        "--pdo", o.pdos,
        "Advertised PDO MILLIVOLTS:MILLIAMPS, repeatable (default 5000:3000 20000:5000)");
    auto* image =
        app.add_option("--image", o.image, "Initial flash contents from a file")->type_name("FILE");
    app.add_option("--firmware-version", o.firmware_version,
                   "Sample firmware of this version in the flash")
        ->capture_default_str()
        ->excludes(image);
    app.add_option(
        "--fault", o.faults,
        "Fault, repeatable: no-answer:report=K|code=C, wrong-echo:report=K|code=C[,byte=B], "
        "link-lost:after=K, power-lost:after=K, wip-stuck, protected, wrong-board[:code=C], "
        "wrong-hwid[:id=N], power-refused, slow:ms=M[,report=K|code=C], "
        "stuck-bit:address=A[,bit=B], busy-program-dropped, buffer-overwritten");
    app.add_option("--fault-for", o.faults_for,
                   "Fault of one dock only, repeatable: DOCK:FAULT, e.g. dock2:no-answer:report=40 "
                   "(FAULT as for --fault, which gives every dock its faults)");
    app.add_option(
        "--firmware-version-for", o.versions_for,
        "Sample firmware of another version in one dock's flash, repeatable: DOCK:VERSION");
    app.add_option("--serial", o.serial,
                   "USB serial number every dock reports (none by default; cheap bridges often "
                   "share one)");
    app.add_option("--serial-for", o.serials_for,
                   "Serial number of one dock, repeatable: DOCK:SERIAL");
    auto* time = app.add_option("--time", o.time,
                                "real or instant (with --replay: instant unless given; real "
                                "keeps the recorded pace)")
                     ->capture_default_str()
                     ->check(CLI::IsMember({"real", "instant"}));
    app.add_option("--reset-delay-ms", o.reset_delay_ms, "Time a reset dock stays away")
        ->capture_default_str();

    auto* fault_for = app.get_option("--fault-for");
    app.add_option("--replay", o.replay,
                   "Plug one dock that answers as a recording (velkorctl --record) did, request "
                   "by request, and leaves at the first request that differs")
        ->excludes(count)
        ->excludes(app.get_option("--fault"))
        ->excludes(fault_for);

    auto* ctl = app.add_subcommand(
        "ctl", "Ask a running simulator: state, dump-flash FILE, exchanges, unplug, plug, quit");
    std::string ctl_dir = DefaultSimulatorDir();
    std::string ctl_name = "dock0";
    std::string command, file;
    ctl->add_option("--dir", ctl_dir, kHelpCtlDir)->type_name("DIR")->capture_default_str();
    ctl->add_option("--name", ctl_name, "Dock name")->capture_default_str();
    ctl->add_option("command", command, "state | dump-flash | exchanges | unplug | plug | quit")
        ->required()
        ->check(CLI::IsMember({"state", "dump-flash", "exchanges", "unplug", "plug", "quit"}));
    ctl->add_option("file", file, "Output file of dump-flash")->type_name("FILE");
    tool::ImportArgs import_args;
    tool::AddImportCommand(app, import_args);
    app.require_subcommand(0, 1);
    velkor::completion::AddCompletionOption(app, "velkor-dock-sim");

    CLI11_PARSE(app, argc, argv);
    if (*ctl) {
        if (command == "dump-flash" && file.empty())
            return Fail("dump-flash needs a FILE");
        return Control(ctl_dir, ctl_name, command, file);
    }
    if (*import_args.command)
        return tool::RunImport(import_args, std::vector<std::string>(argv + 1, argv + argc));
    o.time_given = time->count() > 0;
    // With --count and no --name, the docks are dock0, dock1, ...
    if (count->count() > 0 && app.get_option("--name")->count() == 0)
        o.name = "dock";
    if (count->count() > 0 && o.count == 0)
        return Fail("--count: 1 to " + std::to_string(kMaxDocks));
    return Run(o, image->count() > 0);
}
