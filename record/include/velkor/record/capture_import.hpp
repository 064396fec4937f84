#pragma once
// A recording from a USB capture of a session with a dock: Linux usbmon (pcap or pcapng,
// through Wireshark or tcpdump) or Windows USBPcap. The dock's interrupt transfers (and HID
// SET_REPORT requests) become write and read events. Not built for Windows (no libpcap there).
#include <cstdint>
#include <optional>
#include <string>

#include "velkor/record/recording.hpp"

namespace velkor::record {

struct UsbAddress {
    unsigned bus = 0;
    unsigned device = 0;
};

struct CaptureImportOptions {
    // The bridge to look for in the capture's device descriptors.
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    // The dock's address, given by the user: then no descriptor is needed.
    std::optional<UsbAddress> device;
    ProgramInfo program;  // who imports, recorded in the recording
};

struct CaptureImport {
    Recording recording;
    UsbAddress device;       // the (first) address the dock's reports came from
    std::size_t writes = 0;  // requests
    std::size_t reads = 0;   // answers
};

// Reads the capture at path; nothing, with the reason in *error, when it cannot be read, is not
// of USB, holds no dock, is cut short, or carries a transfer of the dock that is no report.
std::optional<CaptureImport> ImportCapture(const std::string& path,
                                           const CaptureImportOptions& options, std::string* error);

// "BUS:ADDR" as lsusb shows them ("1:5", "001:005").
std::optional<UsbAddress> ParseUsbAddress(const std::string& text);

}  // namespace velkor::record
