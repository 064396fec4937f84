#include "velkor/record/capture_import.hpp"

#include <pcap/pcap.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>
#include <memory>
#include <vector>

namespace velkor::record {
namespace {

// Link types (tcpdump.org's list of link-layer header types).
constexpr int kLinkUsbLinux = 189;         // usbmon, 48-byte header
constexpr int kLinkUsbLinuxMmapped = 220;  // usbmon, 64-byte header
constexpr int kLinkUsbPcap = 249;          // USBPcap (Windows)

constexpr std::size_t kReportSize = 64;

// Transfer types; usbmon and USBPcap number them alike.
constexpr std::uint8_t kTransferInterrupt = 1;
constexpr std::uint8_t kTransferControl = 2;

constexpr std::uint8_t kEndpointIn = 0x80;

using Bytes = std::vector<std::uint8_t>;
using Setup = std::array<std::uint8_t, 8>;

// One packet of the capture, whatever its pseudo-header, as the import needs it.
struct UsbPacket {
    std::size_t number = 0;  // 1-based, as Wireshark numbers them
    std::int64_t t_us = 0;
    std::uint64_t id = 0;     // pairs a request's submission with its completion
    bool completion = false;  // the device-to-host side: usbmon 'C', USBPcap PDO to FDO
    UsbAddress address;
    std::uint8_t endpoint = 0;  // bit 7: IN
    std::uint8_t transfer = 0;
    std::optional<Setup> setup;  // a control request's setup packet
    std::uint32_t length = 0;    // the transfer's data length, carried here or not
    Bytes data;                  // the data bytes this packet carries
    bool cut = false;            // fewer bytes captured than the packet or transfer had
};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
template <typename T>
T Host(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// usbmon's binary header (the kernel's Documentation/usb/usbmon.rst, "struct usbmon_packet"),
// in the capturing host's byte order, which libpcap turns into ours when they differ:
//    0 u64 id            URB id, the same in submission and completion
//    8 u8  type          'S' submission, 'C' completion, 'E' error
//    9 u8  xfer_type     0 isochronous, 1 interrupt, 2 control, 3 bulk
//   10 u8  epnum         endpoint number, bit 7 = IN
//   11 u8  devnum        device address
//   12 u16 busnum
//   14 s8  flag_setup    0: setup (offset 40) present
//   15 s8  flag_data     0: data present after the header
//   16 s64 ts_sec, 24 s32 ts_usec, 28 s32 status
//   32 u32 length        data length (submitted, or transferred)
//   36 u32 len_cap       data bytes delivered after the header
//   40 u8  setup[8]
//   48 the data (DLT_USB_LINUX); the mmapped header (DLT_USB_LINUX_MMAPPED) has 16 more bytes
//      (interval, start_frame, xfer_flags, ndesc) and its data at 64.
std::optional<UsbPacket> ParseUsbmon(const std::uint8_t* p, std::size_t caplen,
                                     std::size_t header) {
    if (caplen < header)
        return std::nullopt;
    UsbPacket u;
    u.id = Host<std::uint64_t>(p);
    const char type = static_cast<char>(p[8]);
    if (type != 'S' && type != 'C')
        return u;  // an error event: no transfer
    u.completion = type == 'C';
    u.transfer = p[9];
    u.endpoint = p[10];
    u.address = {Host<std::uint16_t>(p + 12), p[11]};
    if (p[14] == 0) {
        Setup s;
        std::memcpy(s.data(), p + 40, s.size());
        u.setup = s;
    }
    u.length = Host<std::uint32_t>(p + 32);
    if (p[15] == 0) {
        const std::uint32_t len_cap = Host<std::uint32_t>(p + 36);
        const std::size_t carried = std::min<std::size_t>(len_cap, caplen - header);
        u.data.assign(p + header, p + header + carried);
        u.cut = carried < u.length;
    } else if (u.completion != ((u.endpoint & kEndpointIn) != 0)) {
        u.length = 0;  // the half of a transfer without data: IN submission, OUT completion
    } else if (u.length != 0) {
        u.cut = true;  // data the transfer had and usbmon did not deliver
    }
    return u;
}

// USBPcap's pseudo-header (its capture format description, "USBPCAP_BUFFER_PACKET_HEADER"),
// packed, little endian:
//    0 u16 headerLen     the whole header's length; the data follows it
//    2 u64 irpId         the same in the request and its completion
//   10 u32 status
//   14 u16 function      URB function
//   16 u8  info          bit 0: PDO to FDO, the completion on its way back from the device
//   17 u16 bus           root hub number
//   19 u16 device        device address
//   21 u8  endpoint      bit 7 = IN
//   22 u8  transfer      0 isochronous, 1 interrupt, 2 control, 3 bulk
//   23 u32 dataLength
//   27 u8  stage         control transfers only: 0 setup, 1 data, 2 status, 3 complete
// A control request's setup stage carries the 8-byte setup packet as its data (an OUT
// request's data after it, or in a data stage packet of the same irpId).
class UsbPcapParser {
public:
    std::optional<UsbPacket> Parse(const std::uint8_t* p, std::size_t caplen) {
        if (caplen < 27)
            return std::nullopt;
        const std::uint16_t header = Le16(p);
        if (header < 27 || header > caplen)
            return std::nullopt;
        UsbPacket u;
        u.id = Le32(p + 2) | static_cast<std::uint64_t>(Le32(p + 6)) << 32;
        u.completion = (p[16] & 1) != 0;
        u.address = {Le16(p + 17), Le16(p + 19)};
        u.endpoint = p[21];
        u.transfer = p[22];
        u.length = Le32(p + 23);
        const std::size_t carried = std::min<std::size_t>(u.length, caplen - header);
        u.data.assign(p + header, p + header + carried);
        u.cut = carried < u.length;
        if (u.transfer == kTransferControl && header >= 28) {
            const std::uint8_t stage = p[27];
            if (stage == 0 && !u.completion && u.data.size() >= 8) {
                Setup s;
                std::memcpy(s.data(), u.data.data(), s.size());
                u.setup = s;
                setups_[u.id] = s;
                u.data.erase(u.data.begin(), u.data.begin() + 8);
                u.length -= 8;
            } else if (stage == 1 && !u.completion) {
                if (const auto it = setups_.find(u.id); it != setups_.end())
                    u.setup = it->second;
            }
        }
        return u;
    }

private:
    std::map<std::uint64_t, Setup> setups_;
};

// GET_DESCRIPTOR(DEVICE): standard, device to host, request 6, descriptor type 1.
bool IsGetDeviceDescriptor(const Setup& s) { return s[0] == 0x80 && s[1] == 0x06 && s[3] == 0x01; }
// HID SET_REPORT: class, interface, host to device, request 9.
bool IsSetReport(const Setup& s) { return s[0] == 0x21 && s[1] == 0x09; }

std::string AddressText(const UsbAddress& a) {
    return std::to_string(a.bus) + ":" + std::to_string(a.device);
}
std::pair<unsigned, unsigned> Key(const UsbAddress& a) { return {a.bus, a.device}; }

std::string Hex4(std::uint16_t v) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "%04x", unsigned{v});
    return buf;
}

std::string IsoTime(std::int64_t t_us) {
    const std::time_t seconds = static_cast<std::time_t>(t_us / 1'000'000);
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm))
        return "";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

struct PcapCloser {
    void operator()(pcap_t* p) const { pcap_close(p); }
};

}  // namespace

std::optional<UsbAddress> ParseUsbAddress(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() > 16)
        return std::nullopt;
    unsigned parts[2] = {0, 0};
    const std::string pieces[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; ++i) {
        for (char c : pieces[i]) {
            if (c < '0' || c > '9')
                return std::nullopt;
            parts[i] = parts[i] * 10 + static_cast<unsigned>(c - '0');
        }
    }
    // Addresses are 1 to 127; bus numbers fit in usbmon's 16 bits.
    if (parts[0] > 0xFFFF || parts[1] < 1 || parts[1] > 127)
        return std::nullopt;
    return UsbAddress{parts[0], parts[1]};
}

std::optional<CaptureImport> ImportCapture(const std::string& path,
                                           const CaptureImportOptions& options,
                                           std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    std::unique_ptr<pcap_t, PcapCloser> pcap(
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errbuf));
    if (!pcap)
        return fail(path + ": not a capture libpcap can read (" + errbuf + ")");
    const int link = pcap_datalink(pcap.get());
    std::size_t usbmon_header = 0;
    if (link == kLinkUsbLinux)
        usbmon_header = 48;
    else if (link == kLinkUsbLinuxMmapped)
        usbmon_header = 64;
    else if (link != kLinkUsbPcap) {
        const char* name = pcap_datalink_val_to_name(link);
        return fail(path + ": a capture of " + (name ? name : "link type " + std::to_string(link)) +
                    ", not of USB (capture on usbmonN on Linux, or USBPcap on Windows)");
    }

    UsbPcapParser usbpcap;
    std::map<std::uint64_t, Setup> control_setups;          // by request id, until its completion
    std::map<std::pair<unsigned, unsigned>, bool> is_dock;  // by the device's last descriptor
    bool descriptor_seen = false;
    CaptureImport result;
    bool any = false;
    std::int64_t first_us = 0;
    auto keep = [&](const UsbPacket& u, Event::Kind kind) -> std::optional<std::string> {
        const char* what = kind == Event::Kind::Write ? "request" : "answer";
        if (u.cut)
            return path + ": packet " + std::to_string(u.number) + " (a " + what +
                   " of the dock) is cut short: " + std::to_string(u.data.size()) + " of " +
                   std::to_string(u.length) +
                   " bytes captured; capture again with the whole packets (tcpdump -s 0)";
        if (u.length != kReportSize)
            return path + ": packet " + std::to_string(u.number) + " is a " +
                   std::to_string(u.length) + "-byte " + what + " of the dock at " +
                   AddressText(u.address) + "; its reports are 64 bytes (is it the dock?)";
        if (!any) {
            any = true;
            first_us = u.t_us;
            result.device = u.address;
            result.recording.recorded_at = IsoTime(u.t_us);
        }
        Event e;
        e.kind = kind;
        e.t_us = u.t_us - first_us;
        e.report = u.data;
        result.recording.events.push_back(std::move(e));
        ++(kind == Event::Kind::Write ? result.writes : result.reads);
        return std::nullopt;
    };

    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    std::size_t number = 0;
    for (;;) {
        const int rc = pcap_next_ex(pcap.get(), &header, &bytes);
        if (rc == PCAP_ERROR_BREAK)
            break;
        if (rc != 1)
            return fail(path + ": cannot read packet " + std::to_string(number + 1) + " (" +
                        pcap_geterr(pcap.get()) + ")");
        ++number;
        std::optional<UsbPacket> parsed = usbmon_header != 0
                                              ? ParseUsbmon(bytes, header->caplen, usbmon_header)
                                              : usbpcap.Parse(bytes, header->caplen);
        if (!parsed)
            return fail(path + ": packet " + std::to_string(number) + " is cut short (" +
                        std::to_string(header->caplen) + " bytes) before its USB header's end");
        UsbPacket& u = *parsed;
        u.number = number;
        u.t_us = static_cast<std::int64_t>(header->ts.tv_sec) * 1'000'000 + header->ts.tv_usec;
        u.cut = u.cut || header->caplen < header->len;

        if (u.transfer == kTransferControl) {
            if (!u.completion && u.setup)
                control_setups[u.id] = *u.setup;
            std::optional<Setup> setup = u.setup;
            if (u.completion) {
                if (const auto it = control_setups.find(u.id); it != control_setups.end()) {
                    setup = it->second;
                    control_setups.erase(it);
                }
                // A device descriptor: bLength 18, bDescriptorType 1, idVendor at 8, idProduct
                // at 10 (little endian); a capture started mid-request has no setup to go by.
                if (u.data.size() >= 12 && u.data[0] == 18 && u.data[1] == 1 &&
                    (!setup || IsGetDeviceDescriptor(*setup))) {
                    descriptor_seen = true;
                    is_dock[Key(u.address)] = Le16(&u.data[8]) == options.vendor_id &&
                                              Le16(&u.data[10]) == options.product_id;
                }
                continue;
            }
        }
        const auto known = is_dock.find(Key(u.address));
        const bool dock = options.device ? Key(u.address) == Key(*options.device)
                                         : known != is_dock.end() && known->second;
        if (!dock)
            continue;
        std::optional<std::string> refused;
        if (u.transfer == kTransferInterrupt) {
            const bool in = (u.endpoint & kEndpointIn) != 0;
            // An OUT transfer's data goes with its submission, an IN transfer's comes back with
            // its completion; the other half carries none. Empty completions carry no report.
            if (in && u.completion && u.length != 0)
                refused = keep(u, Event::Kind::Read);
            else if (!in && !u.completion && u.length != 0)
                refused = keep(u, Event::Kind::Write);
        } else if (u.transfer == kTransferControl && u.setup && IsSetReport(*u.setup) &&
                   (u.length != 0 || !u.data.empty())) {
            refused = keep(u, Event::Kind::Write);
        }
        if (refused)
            return fail(*refused);
    }

    if (!any) {
        if (options.device)
            return fail(path + ": no dock in it: device " + AddressText(*options.device) +
                        " sent or received no reports");
        bool dock_known = false;
        for (const auto& [address, yes] : is_dock)
            dock_known = dock_known || yes;
        if (dock_known)
            return fail(path + ": the dock (" + Hex4(options.vendor_id) + ":" +
                        Hex4(options.product_id) + ") is in it but sent or received no reports");
        return fail(path + ": no dock in it: no device descriptor of " + Hex4(options.vendor_id) +
                    ":" + Hex4(options.product_id) +
                    (descriptor_seen ? "" : " (no device descriptors at all)") +
                    "; a capture started after the dock was plugged in has none: give its "
                    "address with --device BUS:ADDR (lsusb)");
    }
    Recording& r = result.recording;
    r.program = options.program;
    r.dock.kind = "capture";
    r.dock.path = "usb:" + AddressText(result.device);
    r.dock.vendor_id = options.vendor_id;
    r.dock.product_id = options.product_id;
    return result;
}

}  // namespace velkor::record
