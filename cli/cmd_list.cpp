// velkorctl list: the docks present, real ones first, then virtual ones (--simulator).
#include <iostream>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "docks.hpp"
#include "velkor/build_config.hpp"

namespace velkorctl {
namespace {

struct Options {
    bool json = false;
};

std::string Hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", unsigned{v});
    return buf;
}

void Run(const Options& options) {
    DockAccess access(GetDockOptions());
    auto docks = access.Docks();
    if (!docks) {
        // The same words the discovery's box uses.
        TerminalBoxes().ShowMessageBox("_Get HID\u3000device information set failed!",
                                       "EnumHidDeviceSymvols", velkor::BoxIcon::Error);
        docks.emplace();
    }
    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const DockEntry& d : *docks)
            list.push_back({{"path", d.info.path},
                            {"vendor_id", Hex4(d.info.vendor_id)},
                            {"product_id", Hex4(d.info.product_id)},
                            {"virtual", d.isVirtual}});
        nlohmann::ordered_json out;
        out["match_text"] = velkor::kMatchText;
        out["docks"] = list;
        std::cout << out.dump(2) << "\n";
    } else {
        for (const DockEntry& d : *docks)
            std::cout << d.info.path << "  " << Hex4(d.info.vendor_id) << ":"
                      << Hex4(d.info.product_id) << "  " << (d.isVirtual ? "virtual" : "real")
                      << "\n";
    }
    if (docks->empty()) {
        PrintError(std::string("no dock found (looking for ") + velkor::kMatchText + ")");
        SetExitCode(kExitNoDock);
    }
}

}  // namespace

void RegisterList(CLI::App& app) {
    auto options = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "list", "List the docks present: path, vendor:product id, real or virtual.");
    cmd->fallthrough();
    cmd->add_flag("--json", options->json, "Print JSON");
    cmd->callback([options] { Run(*options); });
}

}  // namespace velkorctl
