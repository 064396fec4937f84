// Writes the sample firmware image of a chosen version.
#include "velkor/image/sample_image.hpp"
#include "velkor/image/version_text.hpp"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"Writes a sample TPS65982 flash image (136468 bytes) carrying a chosen version."};
    // Stands when --version is not given; it must be set before the option captures it as the
    // default shown in the help.
    std::string versionText = "1.12.0_02.16";
    std::string out;
    app.add_option("--version", versionText,
                   "firmware version as the controller shows it, all fields hexadecimal")
        ->capture_default_str();
    app.add_option("--out", out, "file to write")->required();
    bool shortRegions = false;
    app.add_flag("--short", shortRegions,
                 "regions of 0x980 bytes instead of 0xF514 (same layout and size): an update "
                 "of a few hundred reports");
    // Returns from main by itself on --help or a bad option, such as a missing --out.
    CLI11_PARSE(app, argc, argv);

    // Parsed before the output is opened, so a bad version leaves an existing file as it was.
    const auto version = velkor::ParseVersionText(versionText);
    if (!version) {
        std::cerr << "velkor-make-sample-image: not a version: " << versionText << "\n";
        return 2;
    }
    const auto image = velkor::MakeSampleImage(
        *version, shortRegions ? velkor::kShortSampleBodyLength : velkor::kSampleBodyLength);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // Closing flushes, so the one test after it catches a failed open, write or flush. The exit
    // code is then 1, against 2 for a bad version.
    file.close();
    if (!file) {
        std::cerr << "velkor-make-sample-image: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
