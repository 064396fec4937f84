/*
 * Registers the import subcommand and runs it, turning a USB capture into a saved recording.
 * AddImportCommand binds the options to the caller's ImportArgs, which parsing then fills, so that
 * struct has to outlive the parse. RunImport takes the filled struct, converts the capture and
 * saves the result, stopping at the first failure with a message on stderr and exit code 1. On
 * Windows it is a stub that returns 1.
 */
#include "import.hpp"

#include <iostream>

#include "velkor/build_config.hpp"
#ifndef _WIN32
#include "velkor/record/capture_import.hpp"
#endif

namespace velkor::sim::tool {

void AddImportCommand(CLI::App& app, ImportArgs& args) {
    // Kept so that main can test after parsing whether this subcommand was chosen.
    args.command = app.add_subcommand(
        "import",
        "Turn a USB capture of a session with a dock (pcap or pcapng: usbmon on Linux, USBPcap "
        "on Windows) into a recording that --replay plays back");
#ifdef _WIN32
    // Reading captures needs libpcap, which the Windows build has not: the command only says so,
    // and the help leaves it out.
    args.command->group("");
#endif
    args.command->add_option("capture", args.capture, "The capture file (Wireshark, tcpdump)")
        ->required();
    args.command->add_option("-o,--output", args.output, "The recording to write")->required();
    args.command->add_option("--device", args.device,
                             "The dock's BUS:ADDR in the capture (as lsusb shows them), when the "
                             "capture holds no device descriptor of it");
}

#ifdef _WIN32
int RunImport(const ImportArgs&, const std::vector<std::string>&) {
    // libpcap is not part of the Windows build.
    std::cerr << "velkor-dock-sim: import is not available on Windows; copy the capture to Linux "
                 "and run velkor-dock-sim import there (Wireshark's .pcapng from USBPcap is "
                 "read as it is)\n";
    return 1;
}
#else
int RunImport(const ImportArgs& args, const std::vector<std::string>& arguments) {
    record::CaptureImportOptions options;
    options.vendor_id = kBridgeVendorId;
    options.product_id = kBridgeProductId;
    // Without --device, options.device stays unset; a malformed address ends the run before the
    // capture is opened.
    if (!args.device.empty()) {
        options.device = record::ParseUsbAddress(args.device);
        if (!options.device) {
            std::cerr << "velkor-dock-sim: --device " << args.device
                      << ": expected BUS:ADDR in decimal, e.g. 1:5 (lsusb: Bus 001 Device 005)\n";
            return 1;
        }
    }
    options.program.name = "velkor-dock-sim import";
    options.program.version = kVersionText;
    // main passes everything from argv[1] on, so for "import a.pcap -o b" the list holds import,
    // a.pcap, -o and b.
    options.program.command = arguments;
    std::string error;
    const auto imported = record::ImportCapture(args.capture, options, &error);
    if (!imported) {
        std::cerr << "velkor-dock-sim: " << error << "\n";
        return 1;
    }
    // Saved before the summary is printed, so the counts reach stdout only when the recording was
    // written.
    if (!record::SaveRecording(args.output, imported->recording, &error)) {
        std::cerr << "velkor-dock-sim: " << args.output << ": " << error << "\n";
        return 1;
    }
    std::cout << "velkor-dock-sim: " << imported->writes << " requests and " << imported->reads
              << " answers of the dock at " << imported->device.bus << ":"
              << imported->device.device << " written to " << args.output << "\n";
    return 0;
}
#endif

}  // namespace velkor::sim::tool
