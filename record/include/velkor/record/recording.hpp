#pragma once
// A recorded session with one dock: who the dock was, which program asked what, and every
// report that crossed the link in order, with its time from the session's start. The file is
// JSON (docs/RECORDING.md); this is its one reader and writer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkor::record {

inline constexpr const char* kFormatName = "velkor-recording";
inline constexpr int kFormatVersion = 1;

struct DockIdentity {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial_number;  // empty when the dock has none or it was blanked
    bool serial_blanked = false;
    std::string port_path;
    std::string kind;  // "real", "virtual" or "capture"
};

struct ProgramInfo {
    std::string name;                  // "velkorctl", "velkor-updater", "velkor-dock-sim import"
    std::string version;               // the program's version text
    std::vector<std::string> command;  // the arguments after the program's name
};

// One event of the link, in the order the program saw them.
struct Event {
    enum class Kind {
        Open,   // a handle was opened (status: ok, or why not)
        Close,  // a handle was closed
        Write,  // a report was sent
        Read,   // a read returned: a report, a time-out or an error
        Phase,  // the update reported a phase (its status line)
    };
    enum class Status { Ok, Timeout, Error, NotFound, PermissionDenied, Other };

    Kind kind = Kind::Write;
    std::int64_t t_us = 0;  // microseconds from the session's start
    Status status = Status::Ok;
    std::vector<std::uint8_t> report;  // Write: the bytes sent; Read with Ok: the bytes read
    std::string text;                  // Phase: the line
};

struct Recording {
    int version = kFormatVersion;
    ProgramInfo program;
    std::string recorded_at;  // UTC, ISO 8601 ("2026-12-18T10:31:02Z"); empty when unknown
    DockIdentity dock;
    std::vector<Event> events;
};

// The request/answer view a replay needs: the k-th report written with status ok (a write that
// did not complete never reached the dock and is not one), and the reports read after it and
// before the next such write (time-outs and errors deliver nothing and are left out).
struct Exchange {
    std::int64_t t_us = 0;  // when the request was sent
    std::vector<std::uint8_t> request;
    struct Answer {
        std::int64_t t_us = 0;
        std::vector<std::uint8_t> report;
    };
    std::vector<Answer> answers;
};
std::vector<Exchange> ExchangesOf(const Recording& recording);

// Texts of the file: "ok", "timeout", "error", "not-found", "permission-denied", "other";
// "open", "close", "write", "read", "phase".
const char* StatusText(Event::Status status);
const char* KindText(Event::Kind kind);

// The JSON text of a recording (one event a line, so a diff of two recordings reads well).
std::string ToJson(const Recording& recording);

// Parses a recording; nothing, with the reason in *error, when the text is not one (not JSON,
// another format, a newer version, a field of the wrong type, a report that is not hex).
std::optional<Recording> FromJson(const std::string& text, std::string* error);

// Whole-or-nothing write of a file / bounded read of one (a recording is at most 256 MiB).
bool SaveRecording(const std::string& path, const Recording& recording, std::string* error);
std::optional<Recording> LoadRecording(const std::string& path, std::string* error);

}  // namespace velkor::record
