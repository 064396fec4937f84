/*
 * Turns a Recording into JSON text and back, and stores or loads that text as a file. ToJson lets
 * the JSON library write the head and appends the events by hand; FromJson goes the other way,
 * checks the format name and version first, and stops at the first fault with a reason. Both
 * directions share the two word tables below, so a word written by one is understood by the other.
 * ExchangesOf works only on events in memory and groups them into requests with their answers.
 */
#include "velkor/record/recording.hpp"

#include "velkor/base/files.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace velkor::record {
namespace {

// 256 MiB (268,435,456 bytes), the limit LoadRecording gives the file reader and quotes in its
// error text.
constexpr std::uint64_t kMaxFileBytes = 256ull << 20;

using Json = nlohmann::ordered_json;

// Used both ways: StatusText goes from value to word, ParseEvent from word to value. A changed
// word makes files already saved with the old one unreadable, because ParseEvent refuses words it
// does not find. The count must match the rows: a spare row would hold a null text, which cannot
// be compared with a std::string.
constexpr std::array<std::pair<Event::Status, const char*>, 6> kStatusTexts{{
    {Event::Status::Ok, "ok"},
    {Event::Status::Timeout, "timeout"},
    {Event::Status::Error, "error"},
    {Event::Status::NotFound, "not-found"},
    {Event::Status::PermissionDenied, "permission-denied"},
    {Event::Status::Other, "other"},
}};
constexpr std::array<std::pair<Event::Kind, const char*>, 5> kKindTexts{{
    {Event::Kind::Open, "open"},
    {Event::Kind::Close, "close"},
    {Event::Kind::Write, "write"},
    {Event::Kind::Read, "read"},
    {Event::Kind::Phase, "phase"},
}};

// Two lowercase digits a byte, high half first: 0xA5 becomes "a5".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// The digit's value, or -1 for any other character; callers test for a negative result before they
// calculate with it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Nothing for an odd length or a character that is no digit. Empty text gives an empty vector, not
// a failure, and ParseEvent relies on that for events without a report.
std::optional<std::vector<std::uint8_t>> FromHex(const std::string& s) {
    if (s.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = HexDigit(s[i]);
        const int lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

// Fills four places from the right and keeps leading zeros: 0x12f gives 'f', '2', '1' and then
// '0', so "012f".
std::string IdText(std::uint16_t id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, id = static_cast<std::uint16_t>(id >> 4))
        s[static_cast<std::size_t>(i)] = kDigits[id & 15];
    return s;
}

// Takes one to four digits, so "12f" reads the same as "012f". Four digits reach at most 0xffff,
// so the cast at the end loses nothing.
std::optional<std::uint16_t> ParseId(const std::string& s) {
    if (s.empty() || s.size() > 4)
        return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(v);
}

// One event's line, written directly: a recording holds ten thousand of them and an object
// per event made saving take seconds in a debug build. Only a phase's text needs escaping.
void AppendEvent(const Event& e, std::string* out) {
    *out += "{\"t_us\":";
    *out += std::to_string(e.t_us);
    *out += ",\"kind\":\"";
    *out += KindText(e.kind);
    *out += '"';
    switch (e.kind) {
    case Event::Kind::Open:
    case Event::Kind::Read:
    case Event::Kind::Write:
        *out += ",\"status\":\"";
        *out += StatusText(e.status);
        *out += '"';
        break;
    // A close and a phase are written without a status; ParseEvent gives them "ok" when they are
    // read back.
    case Event::Kind::Close:
        break;
    // dump adds the quotes and escapes the text. With the replace handler, bytes that are not
    // valid UTF-8 become the replacement character instead of throwing in the middle of a save.
    case Event::Kind::Phase:
        *out += ",\"text\":";
        *out += Json(e.text).dump(-1, ' ', false, Json::error_handler_t::replace);
        break;
    }
    // A read that failed has no bytes, so its field is left out and comes back as an empty report.
    if ((e.kind == Event::Kind::Write || e.kind == Event::Kind::Read) && !e.report.empty()) {
        *out += ",\"report\":\"";
        *out += Hex(e.report);
        *out += '"';
    }
    *out += '}';
}

// A field's value of a kind, or why not.
template <typename T>
bool Take(const Json& object, const char* key, bool required, T* out, std::string* why) {
    // An optional field that is missing counts as success and leaves *out untouched, so the
    // caller's default stands.
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required)
            *why = std::string("the field \"") + key + "\" is missing";
        return !required;
    }
    try {
        *out = it->get<T>();
        return true;
    } catch (const Json::exception&) {
        *why = std::string("the field \"") + key + "\" has the wrong type";
        return false;
    }
}

// False with the reason in *why at the first fault. *e may be partly filled by then, and FromJson
// drops it.
bool ParseEvent(const Json& j, Event* e, std::string* why) {
    if (!j.is_object()) {
        *why = "not an object";
        return false;
    }
    std::string kind;
    if (!Take(j, "kind", true, &kind, why) || !Take(j, "t_us", true, &e->t_us, why))
        return false;
    bool known = false;
    for (const auto& [k, text] : kKindTexts)
        if (kind == text) {
            e->kind = k;
            known = true;
        }
    if (!known) {
        *why = "unknown kind \"" + kind + "\"";
        return false;
    }
    // The default must be set before Take, since events saved without a status are valid.
    std::string status = "ok";
    if (!Take(j, "status", false, &status, why))
        return false;
    known = false;
    for (const auto& [s, text] : kStatusTexts)
        if (status == text) {
            e->status = s;
            known = true;
        }
    if (!known) {
        *why = "unknown status \"" + status + "\"";
        return false;
    }
    std::string report;
    if (!Take(j, "report", false, &report, why) || !Take(j, "text", false, &e->text, why))
        return false;
    const auto bytes = FromHex(report);
    if (!bytes) {
        *why = "the report is not hexadecimal bytes";
        return false;
    }
    e->report = *bytes;
    return true;
}

}  // namespace

const char* StatusText(Event::Status status) {
    for (const auto& [s, text] : kStatusTexts)
        if (s == status)
            return text;
    return "other";
}

const char* KindText(Event::Kind kind) {
    for (const auto& [k, text] : kKindTexts)
        if (k == kind)
            return text;
    return "phase";
}

// Every completed read goes to the last completed write before it. Write A ok, read 1 ok, write B
// timed out, read 2 ok gives one exchange: A with answers 1 and 2. Reads before the first
// completed write are dropped, and opens, closes and phases do not end an exchange.
std::vector<Exchange> ExchangesOf(const Recording& recording) {
    std::vector<Exchange> out;
    for (const Event& e : recording.events) {
        // A write that did not complete (an error, or a time-out: nothing completed) never
        // reached the dock: not a request to answer. The program's retry, or the loss of the
        // dock, then comes at the same point of a replay.
        if (e.kind == Event::Kind::Write && e.status == Event::Status::Ok) {
            Exchange x;
            x.t_us = e.t_us;
            x.request = e.report;
            out.push_back(std::move(x));
        } else if (e.kind == Event::Kind::Read && e.status == Event::Status::Ok && !out.empty()) {
            out.back().answers.push_back({e.t_us, e.report});
        }
    }
    return out;
}

// The ordered JSON type keeps the fields in the order they are set here, so the head looks the
// same in every file.
std::string ToJson(const Recording& r) {
    Json head;
    head["format"] = kFormatName;
    head["version"] = r.version;
    head["program"] = {
        {"name", r.program.name}, {"version", r.program.version}, {"command", r.program.command}};
    head["recorded_at"] = r.recorded_at;
    head["dock"] = {{"path", r.dock.path},
                    {"vendor_id", IdText(r.dock.vendor_id)},
                    {"product_id", IdText(r.dock.product_id)},
                    {"serial_number", r.dock.serial_number},
                    {"serial_blanked", r.dock.serial_blanked},
                    {"port_path", r.dock.port_path},
                    {"kind", r.dock.kind}};
    // The head as one block, then one event a line: small diffs, still plain JSON.
    std::string text = head.dump(2, ' ', false, Json::error_handler_t::replace);
    // The head ends in a newline and its closing brace. Both are cut off so that "events" can
    // follow as one more member of the same object; the closing brace is added again after the
    // events.
    text.pop_back();  // the closing brace
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    text += ",\n  \"events\": [";
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        // The comma goes before every event but the first, because JSON allows none after the
        // last.
        text += i == 0 ? "\n    " : ",\n    ";
        AppendEvent(r.events[i], &text);
    }
    text += r.events.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

std::optional<Recording> FromJson(const std::string& text, std::string* error) {
    std::string why;
    // Lets each check below report and return in one statement; error may be null.
    auto fail = [&](const std::string& w) -> std::optional<Recording> {
        if (error)
            *error = w;
        return std::nullopt;
    };
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(std::string("not JSON: ") + e.what());
    }
    // The object test has to come first: value() throws on anything that is not an object.
    if (!j.is_object() || j.value("format", "") != kFormatName)
        return fail(std::string("not a recording (no \"format\": \"") + kFormatName + "\")");
    Recording r;
    if (!Take(j, "version", true, &r.version, &why))
        return fail(why);
    // Tested ahead of the remaining fields, so a newer file is refused for its version and not for
    // a field that changed with it.
    if (r.version < 1 || r.version > kFormatVersion)
        return fail("recording format version " + std::to_string(r.version) +
                    " is not supported (this program reads version " +
                    std::to_string(kFormatVersion) + ")");
    if (!Take(j, "recorded_at", false, &r.recorded_at, &why))
        return fail(why);
    // Taking a field as Json accepts a value of any type, hence the separate type check below. A
    // missing "program" stays an empty object, in which the optional lookups find nothing and
    // succeed.
    Json program = Json::object();
    Json dock = Json::object();
    Json events = Json::array();
    if (!Take(j, "program", false, &program, &why) || !Take(j, "dock", true, &dock, &why) ||
        !Take(j, "events", true, &events, &why))
        return fail(why);
    if (!program.is_object() || !dock.is_object() || !events.is_array())
        return fail("\"program\", \"dock\" or \"events\" has the wrong type");
    if (!Take(program, "name", false, &r.program.name, &why) ||
        !Take(program, "version", false, &r.program.version, &why) ||
        !Take(program, "command", false, &r.program.command, &why))
        return fail("program: " + why);
    std::string vid = "0";
    std::string pid = "0";
    if (!Take(dock, "path", false, &r.dock.path, &why) ||
        !Take(dock, "vendor_id", true, &vid, &why) || !Take(dock, "product_id", true, &pid, &why) ||
        !Take(dock, "serial_number", false, &r.dock.serial_number, &why) ||
        !Take(dock, "serial_blanked", false, &r.dock.serial_blanked, &why) ||
        !Take(dock, "port_path", false, &r.dock.port_path, &why) ||
        !Take(dock, "kind", false, &r.dock.kind, &why))
        return fail("dock: " + why);
    const auto v = ParseId(vid);
    const auto p = ParseId(pid);
    if (!v || !p)
        return fail("dock: vendor_id and product_id are four hexadecimal digits");
    r.dock.vendor_id = *v;
    r.dock.product_id = *p;
    r.events.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event e;
        // The index in the message counts from 0, so "event 0" is the first line under "events".
        if (!ParseEvent(events[i], &e, &why))
            return fail("event " + std::to_string(i) + ": " + why);
        r.events.push_back(std::move(e));
    }
    return r;
}

// The whole text is built in memory before the file is touched.
bool SaveRecording(const std::string& path, const Recording& recording, std::string* error) {
    return ReplaceFileContent(path, ToJson(recording), FileWriteMode::New, error);
}

std::optional<Recording> LoadRecording(const std::string& path, std::string* error) {
    std::string text;
    if (const FileReadError e = ReadRegularFile(path, kMaxFileBytes, &text);
        e != FileReadError::None) {
        if (error)
            *error = path + " " + FileReadErrorText(e, kMaxFileBytes);
        return std::nullopt;
    }
    // FromJson's reason is caught here first so that the path can be put in front of it.
    std::string why;
    auto r = FromJson(text, &why);
    if (!r && error)
        *error = path + ": " + why;
    return r;
}

}  // namespace velkor::record
