// velkorctl info: opens the first dock (or the --dock one) as the window does when one arrives
// (the power query up to three times, then the firmware query) and prints what its controller
// runs and offers.
#include <iostream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "dock_select.hpp"
#include "docks.hpp"
#include "velkor/build_config.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/update/dock_check.hpp"

namespace velkorctl {
namespace {

struct Options {
    bool json = false;
};

// The window's message list: printed as it comes (text) or gathered (JSON).
class TerminalMemo : public velkor::MemoSink {
public:
    explicit TerminalMemo(bool print) : print_(print) {}
    void AppendMemo(const std::string& line) override {
        // Kept in both modes, although only the JSON output reads the list, as "warnings". In text
        // mode the lines are printed while the queries run and so stand above the report.
        lines.push_back(line);
        if (print_)
            std::cout << line << "\n";
    }
    std::vector<std::string> lines;

private:
    bool print_;
};

// Voltage and current are in thousandths, so that whole numbers are enough; the text output turns
// them into volts and amperes.
struct PdoFigures {
    std::uint32_t millivolts, milliamps, watts;
};

// Reads the word as a USB Power Delivery fixed supply: bits 19 to 10 hold the voltage in steps of
// 50 mV, bits 9 to 0 the current in steps of 10 mA. For 0x0001912C these are 100 and 300, which
// gives 5000 mV and 3000 mA. The watts come from PdoMaxPowerWatts and not from multiplying the
// two.
PdoFigures Decode(std::uint32_t pdo) {
    return {((pdo >> 10) & 0x3FFu) * 50u, (pdo & 0x3FFu) * 10u, velkor::PdoMaxPowerWatts(pdo)};
}

// The map as read from the dock, with the raw words of the region 0 header. It leaves out the
// length of region 1 and the version; the version has its own key in PrintJson.
nlohmann::ordered_json MapJson(const velkor::Tps65982FirmwareMap& m) {
    nlohmann::ordered_json j;
    j["Region0Pointer"] = m.Region0Pointer;
    j["Region0Offset"] = m.Region0Offset;
    j["Region1Pointer"] = m.Region1Pointer;
    j["Region1Offset"] = m.Region1Offset;
    j["Region0Start"] = m.Region0Start;
    j["Region1Start"] = m.Region1Start;
    j["Region0Length"] = m.Region0Length;
    j["Region0Header"] = {{"Tag", m.Region0Header.Tag},
                          {"Word1", m.Region0Header.Word1},
                          {"BodyOffset", m.Region0Header.BodyOffset},
                          {"BodyLength", m.Region0Header.BodyLength},
                          {"Word4", m.Region0Header.Word4}};
    return j;
}

// Each region as the controller would judge it at power-on; null when the flash was not read.
nlohmann::ordered_json RegionsJson(const std::optional<velkor::DockFlashState>& state) {
    if (!state)
        return nullptr;
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (int i = 0; i < 2; ++i) {
        const velkor::DockRegion& r = state->layout.regions[static_cast<std::size_t>(i)];
        // The order of the tests matters: without a sound header the body's state is not
        // consulted, so such a region is "no-header" whatever the body says. A sound header whose
        // body is neither Good nor Bad gives "unchecked".
        const char* verdict = !r.sound                                   ? "no-header"
                              : r.body == velkor::DockRegion::Body::Bad  ? "damaged"
                              : r.body == velkor::DockRegion::Body::Good ? "starts"
                                                                         : "unchecked";
        regions.push_back({{"region", i},
                           {"start", r.start},
                           {"length", r.sound ? nlohmann::ordered_json(r.length)
                                              : nlohmann::ordered_json(nullptr)},
                           {"state", verdict},
                           {"text", state->RegionText(i)}});
    }
    return regions;
}

// Keeps the same keys whatever could be read: a missing version, power or region state becomes
// null, and the PDO list becomes empty. The reported PDO count and the flash map are written as
// they stand in the figures, even after a failed query.
void PrintJson(const std::string& path, bool isVirtual, bool powerRead, bool versionRead,
               const velkor::ControllerFigures& f, const std::vector<std::string>& warnings,
               const std::optional<velkor::DockFlashState>& regions) {
    nlohmann::ordered_json j;
    j["path"] = path;
    j["virtual"] = isVirtual;
    if (versionRead) {
        const velkor::FirmwareVersion& v = f.CurrentVersion;
        j["version"] = {{"text", f.CurrentVersionText},     {"BaseMajor", v.BaseMajor},
                        {"BaseMinor", v.BaseMinor},         {"BaseSub", v.BaseSub},
                        {"ExtendedMajor", v.ExtendedMajor}, {"ExtendedMinor", v.ExtendedMinor}};
    } else {
        j["version"] = nullptr;
    }
    if (powerRead)
        j["max_power_w"] = f.CurrentMaxPower;
    else
        j["max_power_w"] = nullptr;
    j["pdo_count_reported"] = f.ReportedPdoCount;
    nlohmann::ordered_json pdos = nlohmann::ordered_json::array();
    // powerRead is part of the loop condition, so nothing is decoded from capabilities that were
    // not read.
    for (int i = 0; powerRead && i < f.SourceCapabilities.PdoCount; ++i) {
        const std::uint32_t raw = f.SourceCapabilities.Pdo[i];
        const PdoFigures p = Decode(raw);
        pdos.push_back({{"raw", raw},
                        {"millivolts", p.millivolts},
                        {"milliamps", p.milliamps},
                        {"watts", p.watts}});
    }
    j["pdos"] = pdos;
    j["device_flash_map"] = MapJson(f.DeviceFlashMap);
    j["regions"] = RegionsJson(regions);
    j["warnings"] = warnings;
    std::cout << JsonText(j, 2) << "\n";
}

// Shows the same figures as PrintJson but writes "unknown" for what could not be read. The memo
// lines are not passed in, because TerminalMemo has already printed them in this mode.
void PrintText(const std::string& path, bool isVirtual, bool powerRead, bool versionRead,
               const velkor::ControllerFigures& f,
               const std::optional<velkor::DockFlashState>& regions) {
    const velkor::FirmwareVersion& v = f.CurrentVersion;
    std::cout << "Bridge path       " << Printable(path) << (isVirtual ? " (virtual)" : "") << "\n";
    if (versionRead) {
        std::cout << "Firmware version  " << f.CurrentVersionText << "\n"
                  << "  BaseMajor " << Hex(v.BaseMajor, 4) << "  BaseMinor " << Hex(v.BaseMinor, 2)
                  << "  BaseSub " << Hex(v.BaseSub, 2) << "  ExtendedMajor "
                  << Hex(v.ExtendedMajor, 2) << "  ExtendedMinor " << Hex(v.ExtendedMinor, 2)
                  << "\n";
    } else {
        std::cout << "Firmware version  unknown\n";
    }
    if (powerRead) {
        std::cout << "Maximum power     " << f.CurrentMaxPower << "W\n";
        // The conversion to int makes the count print as a number even if its type is as narrow as
        // a char; the braces refuse a type that would not fit.
        std::cout << "PDOs              " << int{f.SourceCapabilities.PdoCount};
        // The controller may report more PDOs than were kept. Only the kept ones are listed below,
        // and the note explains the difference.
        if (f.ReportedPdoCount > f.SourceCapabilities.PdoCount)
            std::cout << " (the controller reports " << int{f.ReportedPdoCount} << ")";
        std::cout << "\n";
        for (int i = 0; i < f.SourceCapabilities.PdoCount; ++i) {
            const PdoFigures p = Decode(f.SourceCapabilities.Pdo[i]);
            char line[96];
            // Whole units and hundredths are split with integer arithmetic: 9050 mV gives 9 and 5,
            // and %02u turns that into 9.05 where a plain %u would show 9.5. Nothing is lost,
            // since the steps are 50 mV and 10 mA. PDOs are numbered from 1 here, while the
            // regions count from 0.
            std::snprintf(line, sizeof line, "  PDO %d  %s  %u.%02u V  %u.%02u A  %u W\n", i + 1,
                          Hex(f.SourceCapabilities.Pdo[i]).c_str(), p.millivolts / 1000,
                          p.millivolts % 1000 / 10, p.milliamps / 1000, p.milliamps % 1000 / 10,
                          p.watts);
            std::cout << line;
        }
    } else {
        std::cout << "Maximum power     unknown\n";
    }
    const velkor::Tps65982FirmwareMap& m = f.DeviceFlashMap;
    std::cout << "Device flash map\n"
              << "  Region0Pointer  " << Hex(m.Region0Pointer) << "\n"
              << "  Region0Offset   " << Hex(m.Region0Offset) << "\n"
              << "  Region1Pointer  " << Hex(m.Region1Pointer) << "\n"
              << "  Region1Offset   " << Hex(m.Region1Offset) << "\n"
              << "  Region0Start    " << Hex(m.Region0Start) << "\n"
              << "  Region1Start    " << Hex(m.Region1Start) << "\n"
              << "  Region0Length   " << Hex(m.Region0Length) << "\n"
              << "  Region0Header   " << Hex(m.Region0Header.Tag) << " "
              << Hex(m.Region0Header.Word1) << " " << Hex(m.Region0Header.BodyOffset) << " "
              << Hex(m.Region0Header.BodyLength) << " " << Hex(m.Region0Header.Word4) << "\n";
    std::cout << "Regions (as the controller checks them at power-on)\n";
    for (int i = 0; i < 2; ++i) {
        // One missing state covers both regions, so each gets its own "unknown" line.
        if (!regions) {
            std::cout << "  Region" << i << "         unknown (the flash could not be read)\n";
            continue;
        }
        const velkor::DockRegion& r = regions->layout.regions[static_cast<std::size_t>(i)];
        std::cout << "  Region" << i << "         " << Hex(r.start) << "  "
                  << regions->RegionText(i) << "\n";
    }
}

// Reads both regions of the dock at path (a whole region each) and checks them.
std::optional<velkor::DockFlashState> CheckRegions(const velkor::LinkEnv& env,
                                                   const std::string& path) {
    // Opens the dock anew for this read, apart from the handle pair that the queries in Run work
    // with.
    velkor::OpenedBridge link(env, path);
    velkor::DockFlashState read;
    // IsOpen is tested first, so the bridge is used only after a successful open. A check that
    // fails part way gives nullopt, and the half-filled state is dropped.
    if (link.IsOpen() && velkor::CheckDockFlash(link.bridge(), nullptr, read))
        return read;
    return std::nullopt;
}

// Chooses and locks one dock, runs both queries, reads the regions and prints whatever was
// obtained. A failed query does not stop the ones after it, so a partial report still appears, and
// the exit code then tells that it is partial.
void Run(const Options& options) {
    DockAccess access(GetDockOptions());
    TerminalBoxes boxes;
    velkor::CLogger logger;
    OpenLog(logger);
    const velkor::LinkEnv env{&access.backend(), &access.clock(), &logger, &boxes};

    DockEntry dock;
    // Declared at this level so that it lasts to the end of the function, past the queries and the
    // reading of the regions.
    std::optional<velkor::DockLock> lock;
    if (const int rc =
            ChooseDock(access, env, GetDockOptions().dockId, "velkorctl info", &dock, &lock);
        rc != kExitOk) {
        SetExitCode(rc);
        return;
    }
    const std::string path = dock.info.path;
    const bool isVirtual = dock.isVirtual;

    TerminalMemo memo(!options.json);
    velkor::ControllerFigures figures;
    velkor::HidHandlePair pair;
    // The queries object is handed the memo, the figures and the handle pair, which are declared
    // before it and therefore outlive it. The results arrive in figures.
    velkor::ControllerQueries queries(env, memo, figures, pair, path);
    const bool powerRead = queries.ReadMaxPowerWithRetries();
    // LastOpenError speaks of the latest attempt, so it is read after each query, before the next
    // one can replace it.
    bool denied = queries.LastOpenError() == velkor::OpenError::PermissionDenied;
    const bool powerOpened = queries.LastOpenError() == velkor::OpenError::None;
    const bool versionRead = queries.QueryControllerFirmware();
    // A refusal in either query is enough for the hint, even if the other one opened the dock.
    denied = denied || queries.LastOpenError() == velkor::OpenError::PermissionDenied;
    const bool versionOpened = queries.LastOpenError() == velkor::OpenError::None;
    // The hint goes to the error stream, which keeps the JSON on standard output parseable. A
    // virtual dock gets none.
    if (denied && !isVirtual)
        std::cerr << PermissionHint(path);

    // The regions only of a dock that could be opened at all.
    std::optional<velkor::DockFlashState> regions;
    if (powerOpened || versionOpened)
        regions = CheckRegions(env, path);

    if (options.json)
        PrintJson(path, isVirtual, powerRead, versionRead, figures, memo.lines, regions);
    else
        PrintText(path, isVirtual, powerRead, versionRead, figures, regions);

    // If neither query could open the dock, it is unavailable. If at least one could but the
    // power, the version or the regions are missing, the query failed: power read and version not
    // read prints a null version and ends with kExitDockQueryFailed. When everything was read, no
    // exit code is set here.
    if (!powerOpened && !versionOpened)
        SetExitCode(kExitDockUnavailable);
    else if (!powerRead || !versionRead || !regions)
        SetExitCode(kExitDockQueryFailed);
}

}  // namespace

void RegisterInfo(CLI::App& app) {
    // The callback shares ownership, since --json is written into this object only when the
    // command line is parsed.
    auto options = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "info",
        "Open the first dock (or the one --dock names) as the window does and print its bridge "
        "path, the controller's firmware version, maximum power, PDOs, flash map and each "
        "region's state as the controller checks it at power-on (tag, place, CRC-32).");
    // Lets --dock, which Run takes from the shared dock options, be written after the word info as
    // well.
    cmd->fallthrough();
    cmd->add_flag("--json", options->json, "Print JSON");
    cmd->callback([options] { Run(*options); });
}

}  // namespace velkorctl
