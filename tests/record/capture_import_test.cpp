// Recordings from USB captures: files written here from the capture formats' descriptions,
// read back as the dock's requests and answers, and the captures the import refuses.
#include "velkor/record/capture_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../core/test_dir.hpp"
#include "capture_files.hpp"

namespace {

using namespace velkor::testing::capture;
using velkor::record::CaptureImportOptions;
using velkor::record::Event;
using velkor::record::ImportCapture;
using velkor::record::UsbAddress;

// The dock's bridge (Silicon Labs 10c4:87e1) and a mouse beside it (046d:c52b).
const Bytes kDockDescriptor = FromHex("12 01 00 02 00 00 00 40 c4 10 e1 87 00 01 01 02 03 01");
// The ids sit little endian at offsets 8 to 11 of a device descriptor, so "6d 04 2b c5" reads as
// 046d:c52b. That differs from the ids the tests ask for, so this device must never be taken for
// the dock.
const Bytes kMouseDescriptor = FromHex("12 01 00 02 00 00 00 08 6d 04 2b c5 10 12 01 02 00 01");

// These strings serve twice: FromHex turns them into the 64 bytes put in the capture, and the
// expected event lines hold them as text. They must stay lower case, since EventLines writes
// lower-case digits and the comparison is exact.
const std::string kRequest1 = ReportHex("03 01");
const std::string kAnswer1 = ReportHex("03 01 00 00 78 00");
const std::string kRequest2 = ReportHex("03 14 05 71 0f");
const std::string kAnswer2 = ReportHex("03 14 05 71 0f 04 00 09 01");

// A session on bus 1: the mouse at 3 and the dock at 5 are enumerated, the mouse reports its
// 8-byte moves, the dock answers two requests (the second sent as SET_REPORT); an IN transfer
// cancelled without data comes between.
std::vector<Transfer> Session(bool descriptors) {
    std::vector<Transfer> t;
    if (descriptors) {
        // Both descriptors come before the first report, and the mouse's comes first, so taking
        // the first device seen would pick the wrong one.
        t.push_back({Transfer::DeviceDescriptor, 1'000'000, 1, 3, kMouseDescriptor});
        t.push_back({Transfer::DeviceDescriptor, 1'000'100, 1, 5, kDockDescriptor});
    }
    t.push_back({Transfer::In, 1'000'200, 1, 3, FromHex("00 01 00 ff 00 00 00 00")});
    // This request is the zero of the expected event times: the answer at 1'500'250 becomes "read
    // 250" and the request at 1'600'000 becomes "write 100000". The earlier descriptors and mouse
    // report must not shift it.
    t.push_back({Transfer::Out, 1'500'000, 1, 5, FromHex(kRequest1)});
    t.push_back({Transfer::In, 1'500'250, 1, 5, FromHex(kAnswer1)});
    // With no data, the usbmon form completes with status -2 and the USBPcap form with a data
    // length of 0. Neither may show up as a read, so the expected list has no event at 300.
    t.push_back({Transfer::In, 1'500'300, 1, 5, {}});
    t.push_back({Transfer::In, 1'550'000, 1, 3, FromHex("00 00 01 00 00 00 00 00")});
    // The report travels on the control endpoint here: in the submission for usbmon, in a separate
    // data stage for USBPcap. It must still come out as a plain write, like the Out transfer
    // above.
    t.push_back({Transfer::SetReport, 1'600'000, 1, 5, FromHex(kRequest2)});
    t.push_back({Transfer::In, 1'601'000, 1, 5, FromHex(kAnswer2)});
    return t;
}

// The events as read: "write 0 0301...".
const std::vector<std::string> kSessionEvents = {
    "write 0 " + kRequest1,
    "read 250 " + kAnswer1,
    "write 100000 " + kRequest2,
    "read 101000 " + kAnswer2,
};

// Flattens each event to "kind time hex" so that a mismatch prints as readable text. Each byte
// gives two digits, high half first, so 0x0f becomes "0f" and the text lines up with what
// ReportHex builds.
std::vector<std::string> EventLines(const std::vector<Event>& events) {
    std::vector<std::string> lines;
    for (const auto& e : events) {
        std::string hex;
        for (auto b : e.report) {
            static const char* digits = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        lines.push_back(std::string(velkor::record::KindText(e.kind)) + " " +
                        std::to_string(e.t_us) + " " + hex);
    }
    return lines;
}

// A folder of the test's own, removed at its end.
struct ScopedDir {
    explicit ScopedDir(const char* prefix) : path(velkor::testing::MakeTempDir(prefix)) {}
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    ~ScopedDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // The file name is fixed, so a second call on the same folder overwrites the first capture.
    // The path returned is good only while this object lives.
    std::string File(const Bytes& bytes) const {
        const std::string file = (path / "capture").string();
        WriteFile(file, bytes);
        return file;
    }
    std::filesystem::path path;
};

// A capture file of the transfers in one of the formats.
using CaptureWriter = std::function<Bytes(const std::vector<Transfer>&)>;

// The name becomes the last part of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
struct Format {
    const char* name;
    CaptureWriter write;
};

// Link types: 189 usbmon (48-byte header), 220 usbmon mmapped (64), 249 USBPcap.
const Format kFormats[] = {
    {"usbmon_pcap", [](const auto& t) { return Pcap(189, UsbmonPackets(t, 48)); }},
    {"usbmon_mmapped_pcap", [](const auto& t) { return Pcap(220, UsbmonPackets(t, 64)); }},
    {"usbmon_pcapng", [](const auto& t) { return Pcapng(189, UsbmonPackets(t, 48)); }},
    {"usbmon_mmapped_pcapng", [](const auto& t) { return Pcapng(220, UsbmonPackets(t, 64)); }},
    {"usbpcap_pcapng", [](const auto& t) { return Pcapng(249, UsbPcapPackets(t)); }},
    {"usbpcap_pcap", [](const auto& t) { return Pcap(249, UsbPcapPackets(t)); }},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Format. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class CaptureImport : public ::testing::TestWithParam<Format> {
protected:
    // Without a device the import has to find the dock by the vendor and product ids; with one,
    // the address decides.
    CaptureImportOptions Options(std::optional<UsbAddress> device = std::nullopt) {
        CaptureImportOptions o;
        o.vendor_id = 0x10c4;
        o.product_id = 0x87e1;
        o.device = device;
        o.program = {"velkor-dock-sim import", "9.9.9", {"import", "c.pcap"}};
        return o;
    }
    std::string Write(const Bytes& bytes) { return dir.File(bytes); }
    // GoogleTest builds a new fixture for every test, so each test and format gets its own folder,
    // removed when that test ends.
    ScopedDir dir{"capture-import"};
};

TEST_P(CaptureImport, TheDockFoundByItsDescriptorGivesItsRequestsAndAnswers) {
    std::string error;
    const auto imported = ImportCapture(Write(GetParam().write(Session(true))), Options(), &error);
    ASSERT_TRUE(imported) << error;
    EXPECT_EQ(EventLines(imported->recording.events), kSessionEvents);
    EXPECT_EQ(imported->device.bus, 1u);
    EXPECT_EQ(imported->device.device, 5u);
    EXPECT_EQ(imported->writes, 2u);
    EXPECT_EQ(imported->reads, 2u);
    const auto& r = imported->recording;
    EXPECT_EQ(r.dock.kind, "capture");
    EXPECT_EQ(r.dock.path, "usb:1:5");
    EXPECT_EQ(r.program.name, "velkor-dock-sim import");
    // 1.5 s after the epoch: the first request's time.
    EXPECT_EQ(r.recorded_at, "1970-01-01T00:00:01Z");
}

// One file is imported twice: the address alone must be enough, and the same file without it must
// fail. This shows that the option makes the difference, not the capture.
TEST_P(CaptureImport, TheDockGivenByItsAddressNeedsNoDescriptor) {
    std::string error;
    const std::string path = Write(GetParam().write(Session(false)));
    const auto imported = ImportCapture(path, Options(UsbAddress{1, 5}), &error);
    ASSERT_TRUE(imported) << error;
    EXPECT_EQ(EventLines(imported->recording.events), kSessionEvents);

    // Without it, nothing tells which device is the dock.
    EXPECT_FALSE(ImportCapture(path, Options(), &error));
    EXPECT_NE(error.find("no device descriptor of 10c4:87e1"), std::string::npos) << error;
    EXPECT_NE(error.find("--device BUS:ADDR"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureImport, ::testing::ValuesIn(kFormats),
                         [](const auto& p) { return std::string(p.param.name); });

// A reset dock comes back at a new address with its descriptor again; the mouse takes the old
// address afterwards.
TEST(CaptureImportAddresses, TheDockIsFollowedToItsNewAddress) {
    // Times count from the first request at 200, so the one at 2'000'300 is expected as 2000100.
    // The 0xee report has the full 64 bytes, so its length cannot rule it out; only the mouse's
    // descriptor at address 5 just before it tells that it is no longer the dock's.
    const std::vector<Transfer> session = {
        {Transfer::DeviceDescriptor, 100, 1, 5, kDockDescriptor},
        {Transfer::Out, 200, 1, 5, FromHex(kRequest1)},
        {Transfer::DeviceDescriptor, 2'000'000, 1, 6, kDockDescriptor},
        {Transfer::DeviceDescriptor, 2'000'100, 1, 5, kMouseDescriptor},
        {Transfer::In, 2'000'200, 1, 5, Bytes(64, 0xee)},
        {Transfer::Out, 2'000'300, 1, 6, FromHex(kRequest2)},
        {Transfer::In, 2'000'400, 1, 6, FromHex(kAnswer2)},
    };
    const ScopedDir dir("capture-import");
    CaptureImportOptions o;
    o.vendor_id = 0x10c4;
    o.product_id = 0x87e1;
    std::string error;
    const auto imported = ImportCapture(dir.File(Pcap(189, UsbmonPackets(session, 48))), o, &error);
    ASSERT_TRUE(imported) << error;
    EXPECT_EQ(EventLines(imported->recording.events),
              (std::vector<std::string>{"write 0 " + kRequest1, "write 2000100 " + kRequest2,
                                        "read 2000200 " + kAnswer2}));
    // The recording keeps the address where the dock was first found, not the later 1:6.
    EXPECT_EQ(imported->recording.dock.path, "usb:1:5");
}

// Captures the import refuses, each with its reason.
struct Refusal {
    const char* name;
    std::function<Bytes()> file;
    std::optional<UsbAddress> device;
    // Each piece must occur somewhere in the error; their order and the words between them are not
    // checked.
    std::vector<std::string> message;  // pieces of the error
};

// The dock enumerated (packets 1 and 2), then the transfers given (from packet 3 on).
Bytes DockThen(std::vector<Transfer> transfers) {
    // UsbmonPackets makes two packets per transfer, so the nth transfer given has its submission
    // at packet 2n+1 and its completion at 2n+2. The packet numbers in the expected messages rest
    // on this.
    transfers.insert(transfers.begin(),
                     {Transfer::DeviceDescriptor, 1'000'000, 2, 7, kDockDescriptor});
    return Pcap(189, UsbmonPackets(transfers, 48));
}

const Refusal kRefusals[] = {
    {"not_a_capture",
     [] { return FromHex("7b 22 66 6f 72 6d 61 74 22 3a 20 31 7d 0a 00 00 00 00 00 00 00 00"); },
     std::nullopt,
     {"not a capture libpcap can read"}},
    {"ethernet",
     [] {
         return Pcap(1, {{5, Bytes(60, 0xab)}});
     },
     std::nullopt,
     {"a capture of EN10MB", "not of USB"}},
    {"no_dock",
     [] {
         return Pcap(189, UsbmonPackets({{Transfer::DeviceDescriptor, 5, 1, 3, kMouseDescriptor},
                                         {Transfer::In, 90, 1, 3, Bytes(8, 1)}},
                                        48));
     },
     std::nullopt,
     {"no dock in it", "no device descriptor of 10c4:87e1"}},
    {"device_without_reports",
     [] {
         // The capture holds the dock's descriptor at 2:7 and a report from 2:3, but the address
         // asked for is 2:9. The import must not fall back to the dock it could have found.
         return DockThen({{Transfer::In, 90, 2, 3, Bytes(64, 1)}});
     },
     UsbAddress{2, 9},
     {"no dock in it", "device 2:9 sent or received no reports"}},
    {"dock_without_reports",
     [] {
         return DockThen({{Transfer::In, 1'000'300, 2, 7, {}}});
     },
     std::nullopt,
     {"the dock (10c4:87e1) is in it but sent or received no reports"}},
    {"request_of_another_length",
     [] {
         return DockThen({{Transfer::Out, 1'000'300, 2, 7, Bytes(32, 3)}});
     },
     std::nullopt,
     {"packet 3 is a 32-byte request of the dock at 2:7", "reports are 64 bytes"}},
    {"answer_of_another_length",
     [] {
         // The valid request takes packets 3 and 4, the IN submission is packet 5, and the 63
         // bytes arrive with the completion, packet 6.
         return DockThen({{Transfer::Out, 1'000'300, 2, 7, Bytes(64, 3)},
                          {Transfer::In, 1'000'400, 2, 7, Bytes(63, 3)}});
     },
     std::nullopt,
     {"packet 6 is a 63-byte answer"}},
    {"packet_cut_short",
     [] {
         auto packets = UsbmonPackets({{Transfer::DeviceDescriptor, 10, 2, 7, kDockDescriptor},
                                       {Transfer::Out, 90, 2, 7, Bytes(64, 3)}},
                                      48);
         // The full length, 48 + 64 = 112, has to be saved before the resize below shrinks the
         // bytes. Index 2 is packet 3, as messages count from 1. The usbmon header inside still
         // states 64 data bytes, hence "40 of 64".
         packets[2].original = static_cast<std::uint32_t>(packets[2].bytes.size());
         packets[2].bytes.resize(48 + 40);  // a snap length of 88
         return Pcap(189, packets);
     },
     std::nullopt,
     {"packet 3 (a request of the dock) is cut short: 40 of 64 bytes captured"}},
    {"file_cut_mid_record",
     [] {
         Bytes b = DockThen({{Transfer::Out, 1'000'300, 2, 7, Bytes(64, 3)}});
         // The last record is the request's completion, a bare 48-byte header, so 38 bytes remain
         // of it. Packet 3 with the request is whole, yet the import must fail rather than return
         // what it read so far.
         b.resize(b.size() - 10);
         return b;
     },
     std::nullopt,
     {"cannot read packet 4", "truncated"}},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class CaptureRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(CaptureRefused, WithItsReason) {
    const ScopedDir dir("capture-refused");
    const std::string path = dir.File(GetParam().file());
    CaptureImportOptions o;
    o.vendor_id = 0x10c4;
    o.product_id = 0x87e1;
    o.device = GetParam().device;
    std::string error;
    EXPECT_FALSE(ImportCapture(path, o, &error));
    for (const auto& piece : GetParam().message)
        EXPECT_NE(error.find(piece), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

// Leading zeros are read as decimal padding. Address 0 belongs to a device not yet given one, and
// USB addresses have 7 bits, so 127 is the highest and 128 is refused.
TEST(UsbAddressText, AsLsusbShowsThem) {
    const auto a = velkor::record::ParseUsbAddress("001:005");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bus, 1u);
    EXPECT_EQ(a->device, 5u);
    for (const char* bad : {"", "1", "1:", ":5", "1:0", "1:128", "x:5", "1:5:2", "-1:5"})
        EXPECT_FALSE(velkor::record::ParseUsbAddress(bad)) << bad;
}

}  // namespace
