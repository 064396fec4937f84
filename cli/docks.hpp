#pragma once
// How velkorctl reaches docks: real ones through hidraw, and virtual ones from the dock
// simulator's folder when --simulator is given. Shared by every subcommand that talks to one.
#include <CLI/CLI.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velkor/clock.hpp"
#include "velkor/hid/composite_backend.hpp"
#ifdef _WIN32
#include "velkor/hid/pipe_backend.hpp"
#include "velkor/hid/win32_hid_backend.hpp"
#else
#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/hid/socket_backend.hpp"
#endif
#include "velkor/record/recording_backend.hpp"
#include "velkor/sinks.hpp"

namespace velkorctl {

// Real docks and the simulator's virtual ones: hidraw and a Unix socket, or on Windows
// setupapi/hid.dll and named pipes.
#ifdef _WIN32
using RealDockBackend = velkor::hid::Win32HidBackend;
using VirtualDockBackend = velkor::hid::PipeBackend;
#else
using RealDockBackend = velkor::hid::HidapiBackend;
using VirtualDockBackend = velkor::hid::SocketBackend;
#endif

struct DockOptions {
    bool simulator = false;
    std::string simulatorDir;  // empty: the simulator's default folder
    std::string dockId;        // --dock ID; not given: the first dock
    bool dockGiven = false;    // --dock was given (an empty ID names no dock)
    std::string recordPath;    // --record FILE: empty, nothing is recorded
    bool recordAnonymous = false;
    // The command may talk to several docks (--all, watch, list): recordPath is a folder with
    // a file per dock, else the one file.
    bool recordFolder = false;
};

// Adds --simulator[=DIR], --dock ID, --record FILE and --record-anonymous to the main command.
// A subcommand made with fallthrough() accepts them after its own name too.
void RegisterDockOptions(CLI::App& app);
DockOptions GetDockOptions();
// The same for a command that may talk to several docks at once.
DockOptions GetManyDocksOptions();

// The arguments after the program's name, as a recording names its command; the value of
// --serve-token becomes kRedacted.
inline constexpr char kRedacted[] = "<redacted>";
void SetRecordedCommand(std::vector<std::string> arguments);

struct DockEntry {
    velkor::HidDeviceInfo info;
    bool isVirtual = false;
};

class DockAccess {
public:
    explicit DockAccess(const DockOptions& options);
    // Writes the recordings still held (--record), whatever the command's result.
    ~DockAccess();
    DockAccess(const DockAccess&) = delete;
    DockAccess& operator=(const DockAccess&) = delete;

    // Every dock's interfaces; with --record, through the recorder.
    velkor::HidBackend& backend();
    velkor::Clock& clock() { return clock_; }
    const std::string& simulatorDir() const { return simulatorDir_; }

    // Present docks (paths with the build's match text) in enumeration order, real ones first;
    // nothing when no interface list could be had at all.
    std::optional<std::vector<DockEntry>> Docks();

    // The recorder (--record), or null.
    velkor::record::RecordingBackend* recorder() { return recorder_.get(); }
    // A status line of the update of the dock of key (--record).
    void Phase(const velkor::DockKey& key, const std::string& line);
    // Writes the finished recording of the dock of key now (watch: each dock's update as it
    // ends; the next one of the same dock gets a file of its own).
    void SaveRecordings(const velkor::DockKey& key);

private:
    void Save(std::vector<velkor::record::DockRecording> recordings);

    velkor::Clock clock_{velkor::Clock::Mode::Real};
    RealDockBackend real_;
    std::unique_ptr<VirtualDockBackend> virtual_;
    velkor::hid::CompositeBackend all_;
    std::string simulatorDir_;
    DockOptions options_;
    std::unique_ptr<velkor::record::RecordingBackend> recorder_;
    std::mutex saveMutex_;
    std::map<std::string, int> namesUsed_;  // file name -> files of it written in this run
};

// The HID layer's message boxes on a terminal: "<caption>: <text>" on stderr.
class TerminalBoxes : public velkor::MessageBoxSink {
public:
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        velkor::BoxIcon icon) override;
};

// What a user who may not open the dock's node can do about it.
std::string PermissionHint(const std::string& path);

// The device's own name in a dock's path: the hidraw node on Linux, the interface path as it
// is on Windows.
std::string DeviceNode(const std::string& path);

}  // namespace velkorctl
