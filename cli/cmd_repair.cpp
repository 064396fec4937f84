// velkorctl repair: writes the whole firmware to a dock whose controller boots nothing (an
// interrupted update of another tool, a bad image), through the bridge, which answers whatever
// the controller's state. What can be checked without the controller is checked (the bridge's
// version, the board's mode pins where the bridge has them, the flash's identification); both
// regions and both pairs of locating words are written and read back; the dock is reset.

#include <cstdio>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "commands.hpp"
#include "console.hpp"
#include "dock_select.hpp"
#include "dock_update.hpp"
#include "docks.hpp"
#include "stop_signals.hpp"
#include "terminal_owner.hpp"
#include "velkor/build_config.hpp"
#include "velkor/image/bin_data.hpp"
#include "velkor/image/firmware_map.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/update_image.hpp"
#include "velkor/update/update_options.hpp"
#include "velkor/update/update_session.hpp"

namespace velkorctl {
namespace {

// Writes the complete image to one dock, or hands the flags to RepairAllDocks under --all. Repair
// passes a row of gates before any write: settings, image, choice and lock of the dock, a probe of
// whether the controller answers, and a look at the stop signals; each gate that fails returns its
// own exit code. An UpdateSession with options.repair set then does the work on its own thread
// while owner takes its messages. The session works through pointers to locals of Repair, so
// Repair waits for that thread before it returns.
struct Options {
    std::string config = velkor::kConfigPath;
    std::string image;
    bool force = false;
    bool fast = false;
    bool all = false;
    bool json = false;
    // Tells "given on the command line" from "left at its default", which the bool alone cannot:
    // fast is false both without a flag and with --no-fast.
    CLI::Option* imageOpt = nullptr;
    CLI::Option* fastOpt = nullptr;
};

int Repair(const Options& o) {
    const StopSignals signals;
    velkor::Settings settings;
    const velkor::IniStatus status = velkor::LoadSettings(velkor::IniFile(o.config), &settings);
    if (status != velkor::IniStatus::Ok) {
        PrintError(velkor::IniStatusText(status, o.config));
        return kExitSettings;
    }
    velkor::CLogger logger;
    OpenLog(logger);
    TerminalOwner::Options ownerOptions;
    ownerOptions.progressBar = IsTerminal(stderr);
    // A function rather than a number, so the width can be asked again after the terminal is
    // resized.
    ownerOptions.columns = [] { return TerminalColumns(stderr); };
    ownerOptions.console = ConsoleOf(stderr);
    // Made before owner, which borrows its clock and recorder; locals are destroyed in reverse
    // order, so owner goes first.
    DockAccess access(GetDockOptions());
    TerminalOwner owner(ownerOptions, access.clock());
    owner.RecordPhasesTo(access.recorder());

    // The image, refused before any dock is touched when it is not fit to be written.
    const bool optional = o.imageOpt->count() > 0;
    velkor::BinData bytes;
    // Both loaders return 0 on failure. Without --image the settings' PcbNumberId selects the
    // resource embedded in the running program.
    if (optional
            ? bytes.LoadFromFile(o.image) == 0
            : bytes.LoadFromResource(velkor::CurrentModuleFileName(), settings.PcbNumberId) == 0) {
        PrintError(optional ? "cannot load the image " + o.image
                            : "no embedded image with id " + std::to_string(settings.PcbNumberId));
        return kExitNoImage;
    }
    std::vector<std::string> problems;
    const std::optional<velkor::UpdateImage> image =
        velkor::UpdateImage::Parse(bytes.Data(), bytes.Size(), &problems);
    if (!image) {
        // Two problems "a" and "b" build "image refused: a; b;", and pop_back removes the last
        // semicolon.
        std::string reason = "image refused:";
        for (const auto& p : problems)
            reason += " " + p + ";";
        reason.pop_back();
        PrintError(reason);
        return kExitInvalidImage;
    }

    // env only borrows: access, logger and owner have to outlive hid and the session built on it.
    velkor::LinkEnv env;
    env.backend = &access.backend();
    env.clock = &access.clock();
    env.logger = &logger;
    env.boxes = &owner;
    velkor::HID hid(env);
    DockEntry dock;
    std::optional<velkor::DockLock> lock;
    // The lock filled here lasts until Repair returns, so the probe, the write and the reset all
    // happen under it.
    if (const int rc =
            ChooseDock(access, env, GetDockOptions().dockId, "velkorctl repair", &dock, &lock);
        rc != kExitOk)
        return rc;
    const std::string path = dock.info.path;

    // A controller that answers runs a firmware: that dock wants an update, not a repair.
    {
        // The probe has its own handles, closed before the session opens the dock for itself.
        velkor::HidHandlePair pair;
        if (!hid.OpenOverlapped(pair, path)) {
            hid.Close(pair);
            PrintError("the dock could not be opened");
            return kExitDockUnavailable;
        }
        velkor::BridgeIo io;
        io.env = env;
        // The order within the pair matters: first is the read handle, second the write handle.
        io.write_handle = pair.second;
        io.read_handle = pair.first;
        // The bytes themselves are not looked at; what counts is whether the read succeeds.
        std::uint8_t identity[12];
        const bool answers =
            velkor::Bridge(io).Sillicon_EFM8UB2_read_ti_hardware_device_id(identity);
        hid.Close(pair);
        // With --force the probe still runs, but an answer no longer stops the repair.
        if (answers && !o.force) {
            PrintError(
                "the dock's controller answers, so it boots a firmware: use `velkorctl "
                "update` (or repair --force to write it all the same)");
            return kExitRepairRefused;
        }
    }

    // Last look before the session starts. Nothing has been written up to here, which is what the
    // message tells the user.
    if (StopSignals::Requested()) {
        owner.AppendMemo(kTextStoppedBeforeWriting);
        return kExitInterrupted;
    }
    // The temporary strings live until the end of this call, so the c_str() pointers stay valid
    // while it prints.
    std::fprintf(stderr, "Dock: %s\nRepairing with %s\n", Printable(path).c_str(),
                 optional ? o.image.c_str()
                          : ("embedded image " + std::to_string(settings.PcbNumberId)).c_str());
    // Unlike update, there is no Arrive and no Decide: both work from figures that a silent
    // controller cannot give. That is why DevicePath is set by hand.
    velkor::UpdateSession session(env, owner);
    owner.SetSession(&session);
    session.PcbNumberId = settings.PcbNumberId;
    session.DevicePath = path;
    velkor::UpdateSession::StartRequest start;
    start.image = &*image;
    start.options.optionalFirmware = optional;
    // Reset and power-off are fixed for a repair, whatever config.ini says; only fast write
    // follows the flag and then the settings.
    start.options.autoReset = true;
    start.options.forcePowerOff = true;
    start.options.repair = true;
    start.options.fastWrite = o.fastOpt->count() > 0 ? o.fast : settings.FastWrite;
    if (session.StartUpdate(start) != velkor::UpdateSession::Start::Started) {
        session.CloseHandles();
        PrintError("the dock could not be opened");
        return kExitDockUnavailable;
    }
    // The thread uses the handles and the borrowed image, so it must have ended before the handles
    // are closed and the locals go away.
    session.WaitForUpdateThread();
    session.CloseHandles();
    owner.FinishProgress();
    const bool ok = session.FinalResult() == velkor::UpdateResult::Succeeded;
    owner.AppendMemo(ok ? kTextRepairCompleted : kTextRepairFailed);
    // Success wins over a signal: a repair that completed although a stop was requested returns
    // kExitOk. A failure with a stop requested counts as interrupted.
    if (!ok && StopSignals::Requested())
        return kExitInterrupted;
    return ok ? kExitOk : kExitUpdateFailed;
}

int RepairAll(const Options& o) {
    if (!GetDockOptions().dockId.empty()) {
        PrintError("--all and --dock exclude each other");
        return kExitUsage;
    }
    // An option not given leaves its field in flags untouched, so RepairAllDocks does not mistake
    // a default for the user's choice. force and json have no such check because their default,
    // false, means the same as not given.
    UpdateFlags flags;
    flags.config = o.config;
    if (o.imageOpt->count() > 0)
        flags.image = o.image;
    flags.force = o.force;
    if (o.fastOpt->count() > 0)
        flags.fast = o.fast;
    flags.json = o.json;
    return RepairAllDocks(flags);
}

}  // namespace

void RegisterRepair(CLI::App& app) {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "repair",
        "Write the whole firmware to a dock whose controller boots nothing: checks the bridge, "
        "the board's mode pins and the flash, writes and reads back both regions and the "
        "locating words, and resets the dock. Refused on a dock whose controller answers.");
    cmd->fallthrough();
    cmd->footer(ExitCodesHelp());
    cmd->add_option("--config", o->config, "settings file (default ./config.ini)")
        ->type_name("FILE");
    o->imageOpt = cmd->add_option("--image", o->image,
                                  "write this image file instead of the embedded one (any "
                                  "board code is then accepted)")
                      ->type_name("FILE");
    cmd->add_flag("--force", o->force, "repair even when the controller answers");
    // The "!" makes --no-fast store false while still counting as given, so it overrides FastWrite
    // in config.ini.
    o->fastOpt =
        cmd->add_flag("--fast,!--no-fast", o->fast,
                      "fast write: 56-byte page programs (default: FastWrite in config.ini)");
    cmd->add_flag("--all", o->all,
                  "repair every dock present at once, each on its own; a dock whose controller "
                  "answers is refused (with --force written all the same)");
    cmd->add_flag("--json", o->json, "with --all: one JSON object per dock and line");
    cmd->callback([o] { SetExitCode(o->all ? RepairAll(*o) : Repair(*o)); });
}

}  // namespace velkorctl
