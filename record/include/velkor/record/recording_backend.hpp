#pragma once
// A HidBackend that passes every call on to another one and keeps, per dock, the recording of
// what crossed the link: opens, closes, reports written and read, with their statuses, and the
// status lines the program reports as phases. Docks are told apart by their DockKey, so the
// two handles of a pair and a dock that came back from a reset under another path stay one
// recording. Events stay in memory (a vector reserved ahead); files are written by the
// program when the session ends (SaveRecording).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkor/clock.hpp"
#include "velkor/hid_backend.hpp"
#include "velkor/link/dock_key.hpp"
#include "velkor/record/recording.hpp"
#include "velkor/sinks.hpp"

namespace velkor::record {

// A finished recording and the dock it belongs to.
struct DockRecording {
    DockKey key;
    Recording recording;
};

class RecordingBackend : public HidBackend {
public:
    // inner and clock are borrowed and must outlive this backend. Times are taken on clock,
    // from this backend's making for a dock's first recording and from the end of its previous
    // one after that (or from Begin).
    RecordingBackend(HidBackend& inner, Clock& clock, ProgramInfo program);

    // Blanks every dock's serial number in its recording (serial_blanked).
    void SetAnonymous(bool anonymous);
    // Says whether a path is a "real" or a "virtual" dock; by default a path that names a
    // virtual dock (VirtualDockName) is virtual, any other real.
    void SetKindOf(std::function<std::string(const std::string& path)> kindOf);
    // When the first session started, for recorded_at (UTC, ISO 8601); by default the system
    // time when this backend was made.
    void SetRecordedAt(std::string utc);

    std::vector<HidDeviceInfo> Enumerate() override;
    std::optional<std::vector<HidDeviceInfo>> TryEnumerate() override;
    HidHandle Open(const std::string& path, OpenError* error = nullptr) override;
    void Close(HidHandle handle) override;
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override;
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override;

    // The key the recorder gives the interface at path (as listed by the last enumeration).
    DockKey KeyOf(const std::string& path);

    // A status line of the update on the dock of key.
    void Phase(const DockKey& key, const std::string& text);
    // A status line of the one dock a program talks to: the dock opened last (nothing when
    // none was opened yet).
    void Phase(const std::string& text);

    // Starts a new recording of the dock now: one in progress is finished first.
    void Begin(const DockKey& key);
    // Finishes the dock's recording in progress and hands it over with any finished before;
    // nothing when the dock has none with events.
    std::vector<DockRecording> End(const DockKey& key);
    // Whether a handle of the dock of key is open now.
    bool HasOpenHandles(const DockKey& key);
    // Finishes every recording and hands them all over, in the order they were finished
    // (those in progress in the order their docks were first seen).
    std::vector<DockRecording> EndAll();

private:
    struct Session {
        DockKey key;
        Recording recording;
        Clock::Duration start{};
        bool identified = false;
    };

    Session& SessionOfLocked(const DockKey& key);
    void IdentifyLocked(Session& session, const std::string& path);
    void AddLocked(Session& session, Event::Kind kind, Event::Status status,
                   const std::uint8_t* data = nullptr, std::size_t len = 0);
    void FinishLocked(std::size_t index);
    void RememberListLocked(const std::vector<HidDeviceInfo>& list);

    HidBackend& inner_;
    Clock& clock_;
    ProgramInfo program_;
    bool anonymous_ = false;
    std::function<std::string(const std::string&)> kindOf_;
    std::string recordedAt_;
    Clock::Duration made_{};

    std::mutex mutex_;
    std::vector<HidDeviceInfo> present_;            // the last enumeration
    std::map<std::string, HidDeviceInfo> seen_;     // every interface ever listed, by path
    std::vector<Session> sessions_;                 // in progress, in the order first seen
    std::map<std::string, Clock::Duration> ended_;  // key text -> end of its last recording
    std::vector<DockRecording> finished_;
    std::map<HidHandle, DockKey> handles_;
    std::optional<DockKey> lastOpened_;
};

// The status lines of an update, passed on to next (when given) and recorded as phases of
// the dock of key.
class PhaseRecorder final : public StatusSink {
public:
    PhaseRecorder(RecordingBackend& recorder, DockKey key, StatusSink* next = nullptr)
        : recorder_(recorder), key_(std::move(key)), next_(next) {}
    void ShowStatus(const std::string& line) override;

private:
    RecordingBackend& recorder_;
    DockKey key_;
    StatusSink* next_;
};

// Writes a session's recording into folder (made when missing) as
// "<UTC start, 20261218T103102Z>_<key made file-safe>.json" (a counter before ".json" when that
// name was taken); the path written in *written.
bool SaveToFolder(const std::string& folder, const DockRecording& recording, std::string* written,
                  std::string* error);

// UTC now as ISO 8601 ("2026-12-18T10:31:02Z").
std::string UtcNowText();

// Makes folder and its parents when missing (a failure shows when the file is written).
void MakeRecordingFolder(const std::string& folder);

// The file name a recording gets in a folder, without its extension: its dock key as a file
// name, or "serial-blanked" for a dock known by a serial number the recording left out.
std::string FileStem(const DockRecording& recording);

// A dock key's text as a file name: letters, digits, '.', '-' and '_' stay, everything else
// becomes '_'; never empty, never "." or "..", at most 100 characters.
std::string FileSafeName(const std::string& text);

}  // namespace velkor::record
