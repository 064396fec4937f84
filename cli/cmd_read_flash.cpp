// velkorctl read-flash: keeps a copy of a dock's flash (all of it, or a range) in a file, for
// example before an update.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "dock_flash.hpp"
#include "stop_signals.hpp"
#include "velkor/base/files.hpp"
#include "velkor/link/protocol.hpp"

namespace velkorctl {
namespace {

struct Options {
    std::string out;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    CLI::Option* lengthOpt = nullptr;
    bool json = false;
};

constexpr const char* kStopNotice =
    "velkorctl: stopping the flash read; nothing is written and no new file is left\n";

// Reads between two looks at the signals: a stop waits for at most this many bytes. A whole
// number of full requests, so that slicing adds no short request of its own.
constexpr std::uint32_t kSliceBytes = velkor::kMaxFlashDataBytes * 64u;

// Why out cannot be replaced by a new file, or "": told before the read rather than after it.
std::string OutputProblem(const std::string& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status entry = fs::symlink_status(out, ec);
    if (!fs::exists(entry))
        return "";
    if (!fs::is_regular_file(entry) && !fs::is_symlink(entry))
        return "not a regular file";
#ifndef _WIN32
    // In a sticky folder (such as /tmp) only the entry's or the folder's owner may replace it.
    struct stat self {
    }, folder{};
    const std::string parent = fs::path(out).parent_path().string();
    const uid_t me = ::geteuid();
    if (::lstat(out.c_str(), &self) == 0 &&
        ::stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) != 0 && me != 0 && self.st_uid != me && folder.st_uid != me)
        return "it belongs to another user in a folder where only its owner may replace it";
#endif
    return "";
}

int Run(const Options& o) {
    const StopSignals signals(kStopNotice);
    const std::uint32_t length = o.lengthOpt->count() > 0
                                     ? o.length
                                     : velkor::kFlashSize - std::min(o.start, velkor::kFlashSize);
    if (o.start >= velkor::kFlashSize || length == 0 || length > velkor::kFlashSize - o.start) {
        PrintError("the range " + Hex(o.start, 6) + " + " + std::to_string(length) +
                   " bytes does not lie inside the flash (" + std::to_string(velkor::kFlashSize) +
                   " bytes)");
        return kExitUsage;
    }
    // The file first: a name that cannot be written is told before a long read. The flash goes
    // to a new file beside it that replaces it only once whole, so an earlier copy survives a
    // missing dock, a failed read or a signal, and no path the program did not make is ever
    // removed.
    if (const std::string problem = OutputProblem(o.out); !problem.empty()) {
        PrintError("cannot write " + o.out + ": " + problem);
        return kExitOutputFile;
    }
    velkor::StagedFile file(o.out);
    if (!file.ok()) {
        PrintError("cannot write " + o.out + ": " + file.error());
        return kExitOutputFile;
    }
    OpenedDock dock;
    if (const int rc = dock.Open("velkorctl read-flash"); rc != kExitOk)
        return rc;

    std::vector<std::uint8_t> data(length);
    velkor::Bridge bridge = dock.MakeBridge();
    FlashProgressDisplay progress("Reading", o.json);
    std::uint32_t failedAt = 0;
    const velkor::FlashProgress show = progress.Callback();
    bool read = true;
    std::uint32_t done = 0;
    while (read && done < length && !StopSignals::Requested()) {
        const std::uint32_t n = std::min(kSliceBytes, length - done);
        read = velkor::ReadFlashRange(
            bridge, o.start + done, n, data.data() + done,
            [&](std::uint32_t d, std::uint32_t) { show(done + d, length); }, &failedAt);
        done += read ? n : 0;
    }
    progress.Finish();
    if (read && done < length) {  // a signal
        PrintError("interrupted by a signal; nothing was written");
        return kExitInterrupted;
    }
    if (!read) {
        PrintError("reading the flash failed at " + Hex(failedAt, 6) + "; nothing was written");
        return kExitFlashReadFailed;
    }
    if (!file.Commit(data.data(), data.size(), velkor::FileWriteMode::New)) {
        PrintError("cannot write " + o.out + ": " + file.error());
        return kExitOutputFile;
    }
    if (o.json) {
        nlohmann::ordered_json j;
        j["dock"] = dock.path();
        j["start"] = o.start;
        j["length"] = length;
        j["out"] = o.out;
        std::cout << JsonText(j, 2) << "\n";
    } else {
        std::cout << "Read " << length << " bytes of flash from " << Hex(o.start, 6) << " into "
                  << o.out << "\n";
    }
    return kExitOk;
}

}  // namespace

void RegisterReadFlash(CLI::App& app) {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "read-flash",
        "Read the flash of the first dock (or of the one --dock names), all 1 MiB or "
        "--start/--length, into a file, for example to keep a copy before an update.");
    cmd->fallthrough();
    cmd->footer(ExitCodesHelp());
    cmd->add_option("--out", o->out, "file to write (a flat picture of the range)")
        ->type_name("FILE")
        ->required();
    cmd->add_option("--start", o->start, "first flash address (default 0; 0x... for hex)")
        ->type_name("ADDRESS");
    o->lengthOpt = cmd->add_option("--length", o->length,
                                   "bytes to read (default: up to the end of the flash)")
                       ->type_name("BYTES");
    cmd->add_flag("--json", o->json, "print one JSON object instead of the line");
    cmd->callback([o] { SetExitCode(Run(*o)); });
}

}  // namespace velkorctl
