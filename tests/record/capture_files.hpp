#pragma once
// USB capture files for the import's tests, written from the formats' descriptions: classic
// pcap (global header, record headers) and pcapng (section header, interface description,
// enhanced packet blocks), holding usbmon (Linux) or USBPcap (Windows) packets built field by
// field. All little endian, as the x86 hosts that capture write them.
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velkor::testing::capture {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Bytes FromHex(const std::string& hex) {
    Bytes b;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

// A 64-byte report: the hex given, then zeros.
inline std::string ReportHex(const std::string& head) {
    std::string hex;
    for (char c : head)
        if (c != ' ')
            hex += c;
    return hex + std::string(128 - hex.size(), '0');
}

struct Packet {
    std::int64_t t_us = 0;
    Bytes bytes;
    std::uint32_t original = 0;  // the packet's length when more than was captured
};

// pcap: magic a1b2c3d4, version 2.4, thiszone, sigfigs, snaplen, link type; then per packet
// ts_sec, ts_usec, captured length, original length, the bytes.
inline Bytes Pcap(std::uint32_t link, const std::vector<Packet>& packets) {
    Bytes b;
    Put(b, 0xa1b2c3d4, 4);
    Put(b, 2, 2);
    Put(b, 4, 2);
    Put(b, 0, 4);
    Put(b, 0, 4);
    Put(b, 262144, 4);
    Put(b, link, 4);
    for (const auto& p : packets) {
        Put(b, static_cast<std::uint64_t>(p.t_us / 1'000'000), 4);
        Put(b, static_cast<std::uint64_t>(p.t_us % 1'000'000), 4);
        Put(b, p.bytes.size(), 4);
        Put(b, p.original ? p.original : p.bytes.size(), 4);
        b.insert(b.end(), p.bytes.begin(), p.bytes.end());
    }
    return b;
}

// pcapng: a section header block (type 0a0d0d0a, byte-order magic 1a2b3c4d, version 1.0,
// section length unknown), one interface description block (type 1: link type, snaplen), then
// an enhanced packet block (type 6) per packet: interface 0, timestamp in microseconds (the
// default resolution) as high and low words, captured and original lengths, the bytes padded
// to 32 bits. Every block ends with its total length again.
inline Bytes Pcapng(std::uint16_t link, const std::vector<Packet>& packets) {
    Bytes b;
    auto block = [&b](std::uint32_t type, const Bytes& body) {
        const std::uint32_t total = static_cast<std::uint32_t>(12 + body.size());
        Put(b, type, 4);
        Put(b, total, 4);
        b.insert(b.end(), body.begin(), body.end());
        Put(b, total, 4);
    };
    Bytes shb;
    Put(shb, 0x1a2b3c4d, 4);
    Put(shb, 1, 2);
    Put(shb, 0, 2);
    Put(shb, 0xffffffffffffffffull, 8);
    block(0x0a0d0d0a, shb);
    Bytes idb;
    Put(idb, link, 2);
    Put(idb, 0, 2);
    Put(idb, 262144, 4);
    block(1, idb);
    for (const auto& p : packets) {
        Bytes epb;
        const auto ts = static_cast<std::uint64_t>(p.t_us);
        Put(epb, 0, 4);
        Put(epb, ts >> 32, 4);
        Put(epb, ts & 0xffffffff, 4);
        Put(epb, p.bytes.size(), 4);
        Put(epb, p.original ? p.original : p.bytes.size(), 4);
        epb.insert(epb.end(), p.bytes.begin(), p.bytes.end());
        while (epb.size() % 4)
            epb.push_back(0);
        block(6, epb);
    }
    return b;
}

// A usbmon packet (Documentation/usb/usbmon.rst, struct usbmon_packet): id, type 'S'/'C',
// transfer type, endpoint, device, bus, setup and data flags (0: present), timestamp,
// status, length, captured length, setup; the 64-byte form adds interval, start frame,
// transfer flags and descriptor count. The data follows the header.
struct Usbmon {
    std::uint64_t id = 0;
    char type = 'S';
    std::uint8_t transfer = 1;  // 1 interrupt, 2 control
    std::uint8_t endpoint = 0;  // bit 7: IN
    std::uint8_t device = 0;
    std::uint16_t bus = 0;
    std::optional<Bytes> setup;
    std::uint32_t length = 0;  // the transfer's length
    Bytes data;                // the data carried (none: flag_data says so)
    std::int32_t status = 0;
};

inline Bytes UsbmonPacket(const Usbmon& u, std::size_t header) {
    Bytes b;
    Put(b, u.id, 8);
    b.push_back(static_cast<std::uint8_t>(u.type));
    b.push_back(u.transfer);
    b.push_back(u.endpoint);
    b.push_back(u.device);
    Put(b, u.bus, 2);
    b.push_back(u.setup ? 0 : '-');
    b.push_back(!u.data.empty() ? 0 : (u.type == 'S' ? '<' : '>'));
    Put(b, 0, 8);  // ts_sec: the record's time is the one read
    Put(b, 0, 4);
    Put(b, static_cast<std::uint32_t>(u.status), 4);
    Put(b, u.length, 4);
    Put(b, u.data.size(), 4);
    const Bytes setup = u.setup ? *u.setup : Bytes(8, 0);
    b.insert(b.end(), setup.begin(), setup.end());
    while (b.size() < header)
        b.push_back(0);
    b.insert(b.end(), u.data.begin(), u.data.end());
    return b;
}

// A USBPcap packet (its capture format description, USBPCAP_BUFFER_PACKET_HEADER, packed):
// headerLen, irpId, status, function, info (bit 0: on its way back from the device), bus,
// device, endpoint, transfer, dataLength; control transfers add the stage byte.
struct UsbPcap {
    std::uint64_t irp = 0;
    bool completion = false;
    std::uint16_t bus = 0;
    std::uint16_t device = 0;
    std::uint8_t endpoint = 0;
    std::uint8_t transfer = 1;
    std::optional<std::uint8_t> stage;  // control: 0 setup, 1 data, 2 status, 3 complete
    Bytes data;
};

inline Bytes UsbPcapPacket(const UsbPcap& u) {
    Bytes b;
    Put(b, u.stage ? 28 : 27, 2);
    Put(b, u.irp, 8);
    Put(b, 0, 4);  // status: success
    Put(b, u.transfer == 2 ? 0x0008 : 0x0009,
        2);  // URB_FUNCTION_CONTROL_TRANSFER / BULK_OR_INTERRUPT
    b.push_back(u.completion ? 1 : 0);
    Put(b, u.bus, 2);
    Put(b, u.device, 2);
    b.push_back(u.endpoint);
    b.push_back(u.transfer);
    Put(b, u.data.size(), 4);
    if (u.stage)
        b.push_back(*u.stage);
    b.insert(b.end(), u.data.begin(), u.data.end());
    return b;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// What happened on the bus, whatever captured it: each becomes a submission and a completion.
struct Transfer {
    enum Kind { DeviceDescriptor, Out, In, SetReport } kind;
    std::int64_t t_us;
    std::uint16_t bus;
    std::uint8_t device;
    Bytes data;  // the descriptor, the report (In with none: an empty completion)
};

// GET_DESCRIPTOR(DEVICE) for 18 bytes, and SET_REPORT(output, id 3) for 64.
inline const Bytes kGetDeviceDescriptor = FromHex("80 06 00 01 00 00 12 00");
inline const Bytes kSetReport = FromHex("21 09 03 02 00 00 40 00");

// The transfers as usbmon sees them: header 48 (DLT_USB_LINUX) or 64 (mmapped).
inline std::vector<Packet> UsbmonPackets(const std::vector<Transfer>& transfers,
                                         std::size_t header) {
    std::vector<Packet> packets;
    std::uint64_t id = 0xffff8f0012340000;
    for (const auto& t : transfers) {
        id += 0x100;
        const auto len = static_cast<std::uint32_t>(t.data.size());
        Usbmon s{id, 'S', 1, 0, t.device, t.bus, std::nullopt, 0, {}, -115};  // -EINPROGRESS
        Usbmon c{id, 'C', 1, 0, t.device, t.bus, std::nullopt, 0, {}, 0};
        switch (t.kind) {
        case Transfer::DeviceDescriptor:
            s.transfer = c.transfer = 2;
            s.endpoint = c.endpoint = 0x80;
            s.setup = kGetDeviceDescriptor;
            s.length = 18;
            c.length = len;
            c.data = t.data;
            break;
        case Transfer::Out:
            s.endpoint = c.endpoint = 0x02;
            s.length = c.length = len;
            s.data = t.data;
            break;
        case Transfer::In:
            s.endpoint = c.endpoint = 0x81;
            s.length = 64;
            c.length = len;
            c.data = t.data;
            if (t.data.empty())
                c.status = -2;  // -ENOENT: cancelled, nothing came
            break;
        case Transfer::SetReport:
            s.transfer = c.transfer = 2;
            s.setup = kSetReport;
            s.length = c.length = len;
            s.data = t.data;
            break;
        }
        // The half that carries the data is at the transfer's time.
        const std::int64_t at = t.kind == Transfer::In ? t.t_us - 20 : t.t_us;
        packets.push_back({at, UsbmonPacket(s, header)});
        packets.push_back({at + 20, UsbmonPacket(c, header)});
    }
    return packets;
}

// The transfers as USBPcap sees them. A control request: its setup stage, for SET_REPORT a data
// stage with the report, and its completion.
inline std::vector<Packet> UsbPcapPackets(const std::vector<Transfer>& transfers) {
    std::vector<Packet> packets;
    std::uint64_t irp = 0xffffa10c22f01000;
    for (const auto& t : transfers) {
        irp += 0x40;
        UsbPcap s{irp, false, t.bus, t.device, 0, 1, std::nullopt, {}};
        UsbPcap c{irp, true, t.bus, t.device, 0, 1, std::nullopt, {}};
        switch (t.kind) {
        case Transfer::DeviceDescriptor:
            s.transfer = c.transfer = 2;
            s.endpoint = c.endpoint = 0x80;
            s.stage = 0;
            c.stage = 3;
            s.data = kGetDeviceDescriptor;
            c.data = t.data;
            break;
        case Transfer::Out:
            s.endpoint = c.endpoint = 0x02;
            s.data = t.data;
            break;
        case Transfer::In:
            s.endpoint = c.endpoint = 0x81;
            c.data = t.data;
            break;
        case Transfer::SetReport: {
            s.transfer = c.transfer = 2;
            s.stage = 0;
            c.stage = 3;
            s.data = kSetReport;
            UsbPcap data = s;
            data.stage = 1;
            data.data = t.data;
            packets.push_back({t.t_us, UsbPcapPacket(s)});
            packets.push_back({t.t_us, UsbPcapPacket(data)});
            packets.push_back({t.t_us + 20, UsbPcapPacket(c)});
            continue;
        }
        }
        const std::int64_t at = t.kind == Transfer::In ? t.t_us - 20 : t.t_us;
        packets.push_back({at, UsbPcapPacket(s)});
        packets.push_back({at + 20, UsbPcapPacket(c)});
    }
    return packets;
}

}  // namespace velkor::testing::capture
