// velkorctl verify: reads back what an update writes (both regions and the four locating
// words) from the first dock and compares it with the embedded image or an image file.
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "all_docks.hpp"
#include "commands.hpp"
#include "dock_flash.hpp"
#include "velkor/build_config.hpp"
#include "velkor/image/bin_data.hpp"
#include "velkor/image/resource_stream.hpp"

namespace velkorctl {
namespace {

// CLI11 writes the parsed flags straight into these fields, and Run reads them afterwards. An
// empty image path selects the embedded image.
struct Options {
    std::string image;
    bool json = false;
    bool all = false;
};

int Run(const Options& o) {
    velkor::BinData image;
    std::string source;
    if (!o.image.empty()) {
        source = o.image;
        // A load result of 0 means failure here, and the reason is then taken from the image
        // object itself.
        if (image.LoadFromFile(o.image) == 0) {
            PrintError("cannot load " + o.image + ": it " + velkor::FileLoadFailure(image));
            return kExitNoImage;
        }
    } else {
        source = "embedded image " + std::to_string(velkor::kEmbeddedImageId);
        if (image.LoadFromResource(velkor::CurrentModuleFileName(), velkor::kEmbeddedImageId) ==
            0) {
            PrintError("no " + source + " in this program");
            return kExitNoImage;
        }
    }
    velkor::Tps65982FirmwareMap map;
    // Parsing comes before any dock is opened, so a refused image ends the command without
    // touching hardware.
    const std::vector<std::string> problems = map.Parse(image.Data(), image.Size());
    if (!problems.empty()) {
        std::string reason = "image refused:";
        for (const auto& p : problems)
            reason += " " + p + ";";
        // Drops the last semicolon: problems "a" and "b" give "image refused: a; b". The list is
        // not empty here, so there is always one to drop.
        reason.pop_back();
        PrintError(reason);
        return kExitInvalidImage;
    }

    if (o.all)
        return VerifyAllDocks(image.Data(), image.Size(), map, source, o.json);
    OpenedDock dock;
    if (const int rc = dock.Open("velkorctl verify"); rc != kExitOk)
        return rc;
    velkor::VerifyResult r;
    // The exit code is kept until after the JSON is printed, so a failed comparison still yields
    // an object.
    const int rc = VerifyOpenedDock(dock, image.Data(), image.Size(), map, o.json, &r);
    if (o.json) {
        nlohmann::ordered_json j = VerifyJson(r);
        j["dock"] = dock.path();
        j["image"] = source;
        std::cout << JsonText(j, 2) << "\n";
    }
    return rc;
}

}  // namespace

void RegisterVerify(CLI::App& app) {
    // The callback's copy of this shared pointer keeps the options alive after this function
    // returns; CLI11 holds references to their fields.
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "verify",
        "Read back what an update writes (both firmware regions and the four locating words) "
        "from the first dock and compare it with the image; the first differing address is "
        "named.");
    // Options that verify does not know are passed up to the parent command.
    cmd->fallthrough();
    cmd->footer(ExitCodesHelp());
    cmd->add_option("--image", o->image,
                    "compare with this image file (default: the embedded image)")
        ->type_name("FILE");
    cmd->add_flag("--json", o->json,
                  "print one JSON object with the result (with --all: one per dock and line)");
    cmd->add_flag("--all", o->all,
                  "verify every dock present, all at once; each dock's lines start with its "
                  "short name and the exit code is 0 only when every dock matches");
    cmd->callback([o] {
        // Tested once parsing is complete, so the order of the two options does not matter, and
        // before any image is loaded.
        if (o->all && !GetDockOptions().dockId.empty()) {
            PrintError("--all and --dock exclude each other");
            SetExitCode(kExitUsage);
            return;
        }
        SetExitCode(Run(*o));
    });
}

}  // namespace velkorctl
