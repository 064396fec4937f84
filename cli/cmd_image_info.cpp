// velkorctl image-info: parse and check a firmware image, print its map and version.
#include "commands.hpp"

#include "velkor/build_config.hpp"
#include "velkor/image/bin_data.hpp"
#include "velkor/image/firmware_map.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/image/version_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace velkorctl {
namespace {

// Either file or embedded is set by the time Run sees this; the callback in RegisterImageInfo
// refuses a command line with neither, and the parser one with both.
struct Options {
    std::string file;
    bool embedded = false;
    bool json = false;
};

// Also used when no image could be loaded, with a default map and the reason as the only problem,
// so that a reader of the JSON finds the same keys in either case. The ordered type keeps the keys
// in the order they are set here.
nlohmann::ordered_json MapJson(const velkor::Tps65982FirmwareMap& m, bool valid,
                               const std::vector<std::string>& problems) {
    nlohmann::ordered_json j;
    j["Region0Start"] = m.Region0Start;
    j["Region1Start"] = m.Region1Start;
    j["Region0Length"] = m.Region0Length;
    j["Region1Length"] = m.Region1Length;
    j["Region0Pointer"] = m.Region0Pointer;
    j["Region0Offset"] = m.Region0Offset;
    j["Region1Pointer"] = m.Region1Pointer;
    j["Region1Offset"] = m.Region1Offset;
    j["Version"] = {{"BaseMajor", m.Version.BaseMajor},
                    {"BaseMinor", m.Version.BaseMinor},
                    {"BaseSub", m.Version.BaseSub},
                    {"ExtendedMajor", m.Version.ExtendedMajor},
                    {"ExtendedMinor", m.Version.ExtendedMinor}};
    j["valid"] = valid;
    j["problems"] = problems;
    return j;
}

// The map is printed even for a refused image, so that the values behind the listed problems can
// be seen.
void PrintText(const std::string& source, std::uint32_t size, const velkor::Tps65982FirmwareMap& m,
               const std::vector<std::string>& problems) {
    std::cout << "Image          " << source << " (" << size << " bytes)\n"
              << "Region0Pointer " << Hex(m.Region0Pointer) << "\n"
              << "Region0Offset  " << Hex(m.Region0Offset) << "\n"
              << "Region1Pointer " << Hex(m.Region1Pointer) << "\n"
              << "Region1Offset  " << Hex(m.Region1Offset) << "\n"
              << "Region0Start   " << Hex(m.Region0Start) << "\n"
              << "Region0Length  " << Hex(m.Region0Length) << "\n"
              << "Region1Start   " << Hex(m.Region1Start) << "\n"
              << "Region1Length  " << Hex(m.Region1Length) << "\n"
              << "Version        " << velkor::FormatCurrentVersion(m.Version) << "\n";
    if (problems.empty()) {
        std::cout << "Check          valid\n";
    } else {
        std::cout << "Check          refused\n";
        for (const auto& p : problems)
            std::cout << "  - " << p << "\n";
    }
}

// Puts the problems on one line for the error message: "a" and "b" give "a; b", and an empty list
// gives an empty string.
std::string JoinProblems(const std::vector<std::string>& problems) {
    std::string out;
    for (const auto& p : problems)
        out += (out.empty() ? "" : "; ") + p;
    return out;
}

// Works in two stages with separate exit codes. An image that cannot be loaded ends with
// kExitNoImage before any parsing, and one that loads but fails the checks ends with
// kExitInvalidImage after its map was printed. With --json an object is printed on each of these
// paths.
void Run(const Options& o) {
    velkor::BinData image;
    std::string source;
    if (o.embedded) {
        const std::string self = velkor::CurrentModuleFileName();
        source = "embedded image " + std::to_string(velkor::kEmbeddedImageId);
        // A return of 0 means failure, here as in LoadFromFile below.
        if (image.LoadFromResource(self, velkor::kEmbeddedImageId) == 0) {
            const std::string reason = "no embedded image with id " +
                                       std::to_string(velkor::kEmbeddedImageId) + " in " + self;
            // In text mode only the error message appears, since there is no map to show.
            if (o.json)
                std::cout << JsonText(MapJson({}, false, {reason}), 2) << "\n";
            PrintError(reason);
            SetExitCode(kExitNoImage);
            return;
        }
    } else {
        source = o.file;
        if (image.LoadFromFile(o.file) == 0) {
            // The image object is asked for the reason after the failed load, so it must still be
            // the one that load was tried on.
            const std::string reason =
                "cannot load " + o.file + ": it " + velkor::FileLoadFailure(image);
            if (o.json)
                std::cout << JsonText(MapJson({}, false, {reason}), 2) << "\n";
            PrintError(reason);
            SetExitCode(kExitNoImage);
            return;
        }
    }

    velkor::Tps65982FirmwareMap map;
    // Parse reports its findings as a list instead of stopping the program; an empty list is the
    // only thing that counts as valid here, both for the "valid" key and for the exit code.
    const std::vector<std::string> problems = map.Parse(image.Data(), image.Size());
    if (o.json)
        std::cout << JsonText(MapJson(map, problems.empty(), problems), 2) << "\n";
    else
        PrintText(source, image.Size(), map, problems);
    if (!problems.empty()) {
        PrintError("image refused: " + JoinProblems(problems));
        SetExitCode(kExitInvalidImage);
        return;
    }
    SetExitCode(kExitOk);
}

}  // namespace

void RegisterImageInfo(CLI::App& app) {
    // Shared with the callback, because the parser writes into these fields after this function
    // has returned.
    auto options = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "image-info", "Parse and check a firmware image; print its map and version.");
    cmd->footer(ExitCodesHelp());
    auto* file = cmd->add_option("FILE", options->file, "image file (a flat picture of the flash)");
    auto* embedded =
        cmd->add_flag("--embedded", options->embedded, "the image embedded in this program");
    cmd->add_flag("--json", options->json,
                  "print a JSON object: the map's fields, \"valid\" and \"problems\"");
    // Giving both a file and --embedded is a usage error reported by the parser itself.
    file->excludes(embedded);
    embedded->excludes(file);
    cmd->callback([options, file, embedded] {
        // The parser has no rule here for "at least one of the two", so it is checked once parsing
        // is done. Throwing CLI::RequiredError makes it an ordinary usage error of CLI11. Testing
        // the counts and not the file name tells an option that was not given from one with an
        // empty value.
        if (file->count() == 0 && embedded->count() == 0)
            throw CLI::RequiredError("FILE or --embedded");
        Run(*options);
    });
}

}  // namespace velkorctl
