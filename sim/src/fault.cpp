#include "velkor/sim/fault.hpp"

#include <charconv>
#include <cstdio>
#include <vector>

namespace velkor::sim {

namespace {

struct KindName {
    Fault::Kind kind;
    const char* name;
};

constexpr KindName kKinds[] = {
    {Fault::Kind::NoAnswer, "no-answer"},
    {Fault::Kind::WrongEcho, "wrong-echo"},
    {Fault::Kind::LinkLost, "link-lost"},
    {Fault::Kind::PowerLost, "power-lost"},
    {Fault::Kind::WipStuck, "wip-stuck"},
    {Fault::Kind::Protected, "protected"},
    {Fault::Kind::WrongBoard, "wrong-board"},
    {Fault::Kind::WrongHardwareId, "wrong-hwid"},
    {Fault::Kind::PowerRefused, "power-refused"},
    {Fault::Kind::Slow, "slow"},
    {Fault::Kind::StuckBit, "stuck-bit"},
    {Fault::Kind::BusyProgramDropped, "busy-program-dropped"},
    {Fault::Kind::BufferOverwritten, "buffer-overwritten"},
};

bool ParseNumber(std::string_view s, std::uint64_t& out) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty())
        return false;
    // The pointer check refuses trailing text: "12k" stops at the k and fails, while "0x20" lost
    // its prefix above and gives 32. Signs and values beyond 64 bits fail too.
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size();
}

bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view text, std::string* error) {
    const auto colon = text.find(':');
    // Without a colon, find gives npos and the whole text becomes the name, so a bare "wip-stuck"
    // is valid.
    const std::string_view name = text.substr(0, colon);
    Fault f;
    bool known = false;
    for (const auto& k : kKinds) {
        if (name == k.name) {
            f.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        Fail(error, "unknown fault '" + std::string(name) + "'");
        return std::nullopt;
    }
    // These two kinds work without any item; an explicit code or id replaces the default below.
    if (f.kind == Fault::Kind::WrongBoard)
        f.value = 0x20;
    if (f.kind == Fault::Kind::WrongHardwareId)
        f.value = 0x2200;

    // Defaults cannot tell "not given" from a real value: address=0 is a valid target, so presence
    // is tracked apart.
    bool have_report = false, have_code = false, have_value = false, have_address = false;
    std::string_view rest =
        colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // A trailing comma leaves rest empty and ends the loop quietly, but an empty item in the
        // middle has no '=' and is refused.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto eq = item.find('=');
        std::uint64_t v = 0;
        if (eq == std::string_view::npos || !ParseNumber(item.substr(eq + 1), v)) {
            Fail(error,
                 "bad item '" + std::string(item) + "' in fault '" + std::string(text) + "'");
            return std::nullopt;
        }
        const std::string_view key = item.substr(0, eq);
        // Link and power losses spell their count "after" and the other kinds "report"; both land
        // in f.report.
        const bool counted = f.kind == Fault::Kind::LinkLost || f.kind == Fault::Kind::PowerLost;
        if ((key == "report" && !counted) || (key == "after" && counted)) {
            // Zero is refused because ToString takes a report of 0 as not set.
            if (v == 0) {
                Fail(error, "reports are counted from 1");
                return std::nullopt;
            }
            f.report = v;
            have_report = true;
        } else if (key == "code" && f.kind == Fault::Kind::WrongBoard) {
            // This branch must stand before the general code branch: for wrong-board the code is
            // the value itself, cut to its low byte, and f.code stays unset.
            f.value = static_cast<std::uint32_t>(v & 0xFF);
        } else if (key == "code" && v <= 0xFF) {
            f.code = static_cast<std::uint8_t>(v);
            have_code = true;
        } else if (key == "byte" && f.kind == Fault::Kind::WrongEcho && v < 64) {
            f.byte = static_cast<std::uint32_t>(v);
        } else if (key == "address" && f.kind == Fault::Kind::StuckBit && v < 0x100000) {
            f.address = static_cast<std::uint32_t>(v);
            have_address = true;
        } else if (key == "bit" && f.kind == Fault::Kind::StuckBit && v < 8) {
            // No flag is kept for the bit, so leaving it out is accepted and keeps bit 0 to 7 as
            // Fault initializes it.
            f.value = static_cast<std::uint32_t>(v);
        } else if ((key == "id" && f.kind == Fault::Kind::WrongHardwareId) ||
                   (key == "ms" && f.kind == Fault::Kind::Slow)) {
            f.value = static_cast<std::uint32_t>(v);
            have_value = true;
        } else {
            Fail(error,
                 "item '" + std::string(item) + "' does not fit fault '" + std::string(name) + "'");
            return std::nullopt;
        }
    }
    const bool needs_target = f.kind == Fault::Kind::NoAnswer || f.kind == Fault::Kind::WrongEcho;
    if (needs_target && !have_report && !have_code) {
        Fail(error, std::string(name) + " needs report=K or code=C");
        return std::nullopt;
    }
    if ((f.kind == Fault::Kind::LinkLost || f.kind == Fault::Kind::PowerLost) && !have_report) {
        Fail(error, std::string(name) + " needs after=K");
        return std::nullopt;
    }
    if (f.kind == Fault::Kind::StuckBit && !have_address) {
        Fail(error, "stuck-bit needs address=A");
        return std::nullopt;
    }
    // The id of wrong-hwid sets have_value as well, but it has a default, so the flag is demanded
    // here for slow alone.
    if (f.kind == Fault::Kind::Slow && !have_value) {
        Fail(error, "slow needs ms=M");
        return std::nullopt;
    }
    return f;
}

std::string ToString(const Fault& f) {
    std::string s;
    for (const auto& k : kKinds) {
        if (k.kind == f.kind)
            s = k.name;
    }
    std::vector<std::string> items;
    char buf[32];
    const bool counted = f.kind == Fault::Kind::LinkLost || f.kind == Fault::Kind::PowerLost;
    if (f.report != 0)
        items.push_back(std::string(counted ? "after=" : "report=") + std::to_string(f.report));
    if (f.code) {
        // The braces widen the 8-bit code to the unsigned that %x expects.
        std::snprintf(buf, sizeof buf, "code=0x%02x", unsigned{*f.code});
        items.emplace_back(buf);
    }
    // Values are written even when they came from a default: "wrong-hwid" parses and prints as
    // "wrong-hwid:id=0x2200".
    switch (f.kind) {
    case Fault::Kind::WrongEcho:
        items.push_back("byte=" + std::to_string(f.byte));
        break;
    case Fault::Kind::WrongBoard:
        std::snprintf(buf, sizeof buf, "code=0x%02x", f.value);
        items.emplace_back(buf);
        break;
    case Fault::Kind::WrongHardwareId:
        std::snprintf(buf, sizeof buf, "id=0x%x", f.value);
        items.emplace_back(buf);
        break;
    case Fault::Kind::Slow:
        items.push_back("ms=" + std::to_string(f.value));
        break;
    case Fault::Kind::StuckBit:
        std::snprintf(buf, sizeof buf, "address=0x%x", f.address);
        items.emplace_back(buf);
        items.push_back("bit=" + std::to_string(f.value));
        break;
    default:
        break;
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        s += (i == 0 ? ":" : ",") + items[i];
    return s;
}

}  // namespace velkor::sim
