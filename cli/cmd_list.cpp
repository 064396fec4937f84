// velkorctl list: the docks present, real ones first, then virtual ones (--simulator), with
// everything --dock can name them by; --query adds what each controller runs and offers.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "dock_select.hpp"
#include "docks.hpp"
#include "velkor/build_config.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/log/logger.hpp"

namespace velkorctl {
namespace {

// Prints the docks found, as a padded table or as one JSON object, after narrowing them to those
// --dock names. Run fetches the docks, passes them one after another through Query when --query is
// given, and formats the result from two parallel vectors: queried[i] belongs to (*docks)[i].
// Without --query the second vector stays empty, so its entries may be read only under
// options.query. A dock that cannot be locked or read still gets its row; the exit code is set
// here only when no dock is left to show.
struct Options {
    bool json = false;
    bool query = false;
};

// A 16-bit value has at most four hex digits, so the text and its terminator fit the buffer.
// Padding keeps leading zeros: 0x451 becomes "0451", lower case and without a prefix.
std::string Hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", unsigned{v});
    return buf;
}

// ControllerQueries needs somewhere to send its message lines; dropping them keeps them out of the
// table or JSON.
class SilentMemo : public velkor::MemoSink {
public:
    void AppendMemo(const std::string&) override {}
};

struct Queried {
    bool busy = false;   // another program talks to it: not queried
    std::string heldBy;  // busy: "velkorctl update, process 1234"
    // Power and version succeed or fail independently, so each has its own flag, and a value in
    // figures counts only when its flag is set.
    bool powerRead = false;
    bool versionRead = false;
    velkor::ControllerFigures figures;
};

// The arrival queries of the window, one dock at a time, each under its dock's lock; a dock
// that another program holds is not asked (its exchanges would cross that program's).
Queried Query(DockAccess& access, velkor::CLogger& logger, const DockEntry& dock, bool tag) {
    Queried q;
    // Declared at function level so that both queries run while the lock is held.
    std::optional<velkor::DockLock> lock;
    std::string why;
    const int locked = LockDock(access, dock, "velkorctl list", &lock, &why);
    // A failed lock does not end the listing: the dock keeps its row with both read flags false.
    // Only kExitDockBusy marks it busy; another failure shows as unknown.
    if (locked != kExitOk) {
        PrintError(ShortName(dock) + ": " + why);
        q.busy = locked == kExitDockBusy;
        // DockInUseText("") gives the fixed words before the holder, so cutting off that length
        // leaves the holder alone. This needs the holder to come last in the text, and why to be
        // at least as long as those words, since substr throws otherwise.
        if (q.busy)
            q.heldBy = why.substr(DockInUseText("").size());
        return q;
    }
    TerminalBoxes boxes;
    velkor::CLogger view(logger, ShortName(dock));
    // env points at locals of this function, so nothing that keeps it may outlive the call.
    const velkor::LinkEnv env{&access.backend(), &access.clock(), tag ? &view : &logger, &boxes};
    SilentMemo memo;
    velkor::HidHandlePair pair;
    velkor::ControllerQueries queries(env, memo, q.figures, pair, dock.info.path);
    // The version is asked for even when the power read failed, so one missing figure does not
    // hide the other.
    q.powerRead = queries.ReadMaxPowerWithRetries();
    q.versionRead = queries.QueryControllerFirmware();
    return q;
}

std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }

void Run(const Options& options) {
    DockAccess access(GetManyDocksOptions());
    auto docks = access.Docks();
    if (!docks) {
        // The same words the discovery's box uses.
        TerminalBoxes().ShowMessageBox("_Get HID\u3000device information set failed!",
                                       "EnumHidDeviceSymvols", velkor::BoxIcon::Error);
        // An absent value means the enumeration failed, which differs from finding no dock. Going
        // on with an empty list keeps the dereferences below valid, still prints the JSON object
        // and ends in the exit codes for an empty result.
        docks.emplace();
    }
    const std::string id = GetDockOptions().dockId;
    const bool named = GetDockOptions().dockGiven;  // an empty ID names no dock
    if (named)
        *docks = DocksNamed(*docks, id);

    std::vector<Queried> queried;
    if (options.query) {
        velkor::CLogger logger;
        OpenLog(logger);
        // Tagging follows the count after --dock has narrowed the list, so a single dock logs
        // without a tag. Query returns an entry on failure too, which keeps the indexes of both
        // vectors in step.
        for (const DockEntry& d : *docks)
            queried.push_back(Query(access, logger, d, docks->size() > 1));
    }
    // Empty stands for "not read"; the table turns that into a word and the JSON into null.
    auto version = [&](std::size_t i) {
        return queried[i].versionRead ? queried[i].figures.CurrentVersionText : std::string();
    };
    auto power = [&](std::size_t i) {
        return queried[i].powerRead ? std::to_string(queried[i].figures.CurrentMaxPower) + "W"
                                    : std::string();
    };

    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < docks->size(); ++i) {
            const DockEntry& d = (*docks)[i];
            auto optional = [](const std::string& s) {
                return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
            };
            nlohmann::ordered_json j = {{"name", ShortName(d)},
                                        {"path", d.info.path},
                                        {"vendor_id", Hex4(d.info.vendor_id)},
                                        {"product_id", Hex4(d.info.product_id)},
                                        {"serial", optional(d.info.serial_number)},
                                        {"port_path", optional(d.info.port_path)},
                                        {"virtual", d.isVirtual}};
            if (options.query) {
                // These keys exist only with --query: a missing key means not asked, a null
                // version or power means asked for but not read.
                j["busy"] = queried[i].busy;
                j["in_use_by"] = optional(queried[i].heldBy);
                j["version"] = optional(version(i));
                if (queried[i].powerRead)
                    j["max_power_w"] = queried[i].figures.CurrentMaxPower;
                else
                    j["max_power_w"] = nullptr;
            }
            list.push_back(j);
        }
        // Written for an empty list as well, so a consumer gets a valid object along with the
        // failing exit code.
        nlohmann::ordered_json out;
        out["match_text"] = velkor::kMatchText;
        out["docks"] = list;
        std::cout << JsonText(out, 2) << "\n";
    } else if (!docks->empty()) {
        std::vector<std::vector<std::string>> rows;
        // The header is an ordinary row, so it takes part in the width calculation. Each later row
        // must add its cells in this order and number, because the width vector is sized by this
        // row.
        rows.push_back({"NAME", "KIND", "VID:PID", "SERIAL", "PORT"});
        if (options.query) {
            rows.back().push_back("VERSION");
            rows.back().push_back("POWER");
        }
        rows.back().push_back("PATH");
        for (std::size_t i = 0; i < docks->size(); ++i) {
            const DockEntry& d = (*docks)[i];
            rows.push_back({Printable(ShortName(d)), d.isVirtual ? "virtual" : "real",
                            Hex4(d.info.vendor_id) + ":" + Hex4(d.info.product_id),
                            Printable(OrDash(d.info.serial_number)),
                            Printable(OrDash(d.info.port_path))});
            if (options.query) {
                const char* none = queried[i].busy ? "busy" : "unknown";
                rows.back().push_back(version(i).empty() ? none : version(i));
                rows.back().push_back(power(i).empty() ? none : power(i));
            }
            rows.back().push_back(Printable(d.info.path));
        }
        // Widths count bytes of the text as printed. With "NAME" above "dock12" the column is 6
        // wide, so "NAME" is followed by 6 - 4 + 2 = 4 spaces and "dock12" by 2.
        std::vector<std::size_t> width(rows[0].size(), 0);
        for (const auto& row : rows)
            for (std::size_t c = 0; c < row.size(); ++c)
                width[c] = std::max(width[c], row[c].size());
        for (const auto& row : rows) {
            std::string line;
            for (std::size_t c = 0; c < row.size(); ++c) {
                line += row[c];
                // The last column gets no padding, so lines end without trailing blanks; the long
                // path stands there.
                if (c + 1 < row.size())
                    line += std::string(width[c] - row[c].size() + 2, ' ');
            }
            std::cout << line << "\n";
        }
    }
    if (docks->empty()) {
        if (named) {
            PrintError("no dock named '" + id + "' is present");
            SetExitCode(kExitDockUnknown);
        } else {
            PrintError(NoDockFoundText());
            SetExitCode(kExitNoDock);
        }
    }
}

}  // namespace

void RegisterList(CLI::App& app) {
    // The flags are bound to fields of this object and the callback reads them after parsing, so
    // the callback's copy of the pointer keeps it alive beyond this function.
    auto options = std::make_shared<Options>();
#ifdef _WIN32
    const char* ids = "USB serial number and device path";  // Windows tells no USB port
#else
    const char* ids = "USB serial number, USB port path and device path";
#endif
    CLI::App* cmd = app.add_subcommand(
        "list", std::string("List the docks present: short name, real or virtual, vendor:product "
                            "id, ") +
                    ids +
                    " (each of these but the kind can be given to --dock); --query adds each "
                    "controller's firmware version and maximum power (a dock another program is "
                    "using shows as busy and is not asked).");
    // Lets an option this subcommand does not know be matched by the parent app.
    cmd->fallthrough();
    cmd->add_flag("--json", options->json, "Print JSON");
    cmd->add_flag("--query", options->query,
                  "Also read each dock's firmware version and maximum power (as the window does "
                  "when a dock arrives)");
    cmd->callback([options] { Run(*options); });
}

}  // namespace velkorctl
