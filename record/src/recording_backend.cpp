/*
 * Stands between a program and another HidBackend and logs the traffic by dock. Enumerations
 * supply the lists from which a path's key is derived; Open ties the new handle to that key, and
 * later calls find their session through the handle. A session starts when its dock first needs
 * one, moves to finished_ when it ends, and leaves through End or EndAll. One mutex guards this
 * state: functions ending in Locked expect it held, and calls to inner_ are made without it, so a
 * slow transfer does not block the others.
 */
#include "velkor/record/recording_backend.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include "velkor/base/wide_text.hpp"
#endif

namespace velkor::record {
namespace {

// Room for a short session's events without a reallocation; longer ones grow by doubling.
constexpr std::size_t kReservedEvents = 8192;

Event::Status StatusOf(IoStatus status) {
    switch (status) {
    case IoStatus::Ok:
        return Event::Status::Ok;
    case IoStatus::Timeout:
        return Event::Status::Timeout;
    case IoStatus::Error:
        break;
    }
    return Event::Status::Error;
}

Event::Status StatusOf(OpenError error) {
    switch (error) {
    case OpenError::None:
        return Event::Status::Ok;
    case OpenError::NotFound:
        return Event::Status::NotFound;
    case OpenError::PermissionDenied:
        return Event::Status::PermissionDenied;
    case OpenError::Other:
        break;
    }
    return Event::Status::Other;
}

}  // namespace

// The start text and the start time are taken together, so time 0 of a first recording matches its
// recorded_at. SetRecordedAt later replaces only the text.
RecordingBackend::RecordingBackend(HidBackend& inner, Clock& clock, ProgramInfo program)
    : inner_(inner),
      clock_(clock),
      program_(std::move(program)),
      recordedAt_(UtcNowText()),
      made_(clock.now()) {}

// Call this before the first open: a session that is already identified keeps the serial number it
// copied.
void RecordingBackend::SetAnonymous(bool anonymous) {
    std::lock_guard lock(mutex_);
    anonymous_ = anonymous;
}

void RecordingBackend::SetKindOf(std::function<std::string(const std::string& path)> kindOf) {
    std::lock_guard lock(mutex_);
    kindOf_ = std::move(kindOf);
}

// Sessions already started have their own copy and do not change.
void RecordingBackend::SetRecordedAt(std::string utc) {
    std::lock_guard lock(mutex_);
    recordedAt_ = std::move(utc);
}

// present_ is replaced as a whole, while seen_ only gains or updates entries, so a path that drops
// off the list can still be looked up.
void RecordingBackend::RememberListLocked(const std::vector<HidDeviceInfo>& list) {
    present_ = list;
    for (const HidDeviceInfo& info : list)
        seen_[info.path] = info;
}

std::vector<HidDeviceInfo> RecordingBackend::Enumerate() {
    std::vector<HidDeviceInfo> list = inner_.Enumerate();
    std::lock_guard lock(mutex_);
    RememberListLocked(list);
    return list;
}

std::optional<std::vector<HidDeviceInfo>> RecordingBackend::TryEnumerate() {
    std::optional<std::vector<HidDeviceInfo>> list = inner_.TryEnumerate();
    // A failed enumeration leaves the last good list in place.
    if (list) {
        std::lock_guard lock(mutex_);
        RememberListLocked(*list);
    }
    return list;
}

// Takes the mutex itself, so it must not be called with it held. The path alone decides only when
// no list ever contained it.
DockKey RecordingBackend::KeyOf(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A path gone from the last list (a dock in its reset) keys as it did when it was listed.
    for (const HidDeviceInfo& info : present_)
        if (info.path == path)
            return KeyOfDock(info, present_);
    if (auto it = seen_.find(path); it != seen_.end())
        return KeyOfDock(it->second, present_);
    return KeyOfPath(path, present_);
}

HidHandle RecordingBackend::Open(const std::string& path, OpenError* error) {
    const DockKey key = KeyOf(path);
    // A local reason is always requested, so the recording gets it even when the caller passed no
    // error pointer.
    OpenError why = OpenError::None;
    const HidHandle handle = inner_.Open(path, &why);
    if (error != nullptr)
        *error = why;
    std::lock_guard lock(mutex_);
    Session& session = SessionOfLocked(key);
    IdentifyLocked(session, path);
    const bool opened = IsValidHandle(handle);
    // An invalid handle without a reason is recorded as Other, so a failed open never appears as
    // ok.
    AddLocked(
        session, Event::Kind::Open,
        opened ? Event::Status::Ok : StatusOf(why == OpenError::None ? OpenError::Other : why));
    if (opened)
        handles_[handle] = key;
    // Set after a failed open too, so the status lines that follow go to the dock being tried.
    lastOpened_ = key;
    return handle;
}

void RecordingBackend::Close(HidHandle handle) {
    {
        // The handle is forgotten before the inner close. If the inner backend reuses its value
        // for an Open on another thread, a later erase would remove the new entry.
        std::lock_guard lock(mutex_);
        if (auto it = handles_.find(handle); it != handles_.end()) {
            AddLocked(SessionOfLocked(it->second), Event::Kind::Close, Event::Status::Ok);
            handles_.erase(it);
        }
    }
    inner_.Close(handle);
}

IoStatus RecordingBackend::Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                                 int timeout_ms) {
    const IoStatus status = inner_.Write(handle, data, len, timeout_ms);
    std::lock_guard lock(mutex_);
    // Bytes are kept for failed writes as well; the status tells them apart. A handle that Open
    // did not register is passed on but not recorded.
    if (auto it = handles_.find(handle); it != handles_.end())
        AddLocked(SessionOfLocked(it->second), Event::Kind::Write, StatusOf(status), data, len);
    return status;
}

IoStatus RecordingBackend::Read(HidHandle handle, std::uint8_t* data, std::size_t len,
                                int timeout_ms) {
    const IoStatus status = inner_.Read(handle, data, len, timeout_ms);
    std::lock_guard lock(mutex_);
    if (auto it = handles_.find(handle); it != handles_.end()) {
        // Only a completed read has its buffer recorded, and then all len bytes of it.
        const bool ok = status == IoStatus::Ok;
        AddLocked(SessionOfLocked(it->second), Event::Kind::Read, StatusOf(status),
                  ok ? data : nullptr, ok ? len : 0);
    }
    return status;
}

void RecordingBackend::Phase(const DockKey& key, const std::string& text) {
    std::lock_guard lock(mutex_);
    Session& session = SessionOfLocked(key);
    AddLocked(session, Event::Kind::Phase, Event::Status::Ok);
    // AddLocked takes no text, so it is set on the event just added; the mutex is still held, so
    // that is the last one.
    session.recording.events.back().text = text;
}

void RecordingBackend::Phase(const std::string& text) {
    // The key is copied and the mutex released first, because the other Phase locks it again and
    // std::mutex is not recursive.
    std::optional<DockKey> key;
    {
        std::lock_guard lock(mutex_);
        key = lastOpened_;
    }
    if (key)
        Phase(*key, text);
}

void RecordingBackend::Begin(const DockKey& key) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < sessions_.size(); ++i)
        if (sessions_[i].key == key) {
            FinishLocked(i);
            // FinishLocked has erased an element, so the loop must stop; a key has at most one
            // session.
            break;
        }
    // Must come before SessionOfLocked, which reads the new start from ended_. It also covers a
    // dock that had no session to finish.
    ended_[key.Text()] = clock_.now();
    SessionOfLocked(key);
}

std::vector<DockRecording> RecordingBackend::End(const DockKey& key) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < sessions_.size(); ++i)
        if (sessions_[i].key == key) {
            FinishLocked(i);
            break;
        }
    std::vector<DockRecording> out;
    std::vector<DockRecording> kept;
    // Splits the list and keeps the order: from A1, B1, A2, End of A returns A1 and A2 and leaves
    // B1.
    for (DockRecording& r : finished_)
        (r.key == key ? out : kept).push_back(std::move(r));
    finished_ = std::move(kept);
    return out;
}

std::vector<DockRecording> RecordingBackend::EndAll() {
    std::lock_guard lock(mutex_);
    // Taking the front each time finishes the sessions in the order they were first seen.
    while (!sessions_.empty())
        FinishLocked(0);
    std::vector<DockRecording> out = std::move(finished_);
    finished_.clear();
    return out;
}

// Finds the dock's session or starts one. The reference points into sessions_ and may dangle once
// a session is added or removed, so use it at once and under the same lock.
RecordingBackend::Session& RecordingBackend::SessionOfLocked(const DockKey& key) {
    for (Session& s : sessions_)
        if (s.key == key)
            return s;
    Session& s = sessions_.emplace_back();
    s.key = key;
    const auto ended = ended_.find(key.Text());
    // With an earlier recording that ended 5 s after this backend was made, the next one counts
    // from there: an event at 7 s gets t_us 2,000,000.
    s.start = ended != ended_.end() ? ended->second : made_;
    s.recording.program = program_;
    s.recording.recorded_at = ended != ended_.end() ? UtcNowText() : recordedAt_;
    s.recording.dock.path = key.kind == DockKey::Kind::Path ? key.value : std::string();
    s.recording.dock.serial_blanked = anonymous_;  // before any open, for the file's name too
    s.recording.events.reserve(kReservedEvents);
    return s;
}

void RecordingBackend::IdentifyLocked(Session& session, const std::string& path) {
    if (session.identified)
        return;
    DockIdentity& dock = session.recording.dock;
    dock.path = path;
    if (auto it = seen_.find(path); it != seen_.end()) {
        dock.vendor_id = it->second.vendor_id;
        dock.product_id = it->second.product_id;
        dock.serial_number = it->second.serial_number;
        dock.port_path = it->second.port_path;
        // The first open may fail before the dock is listed; a later one fills this in.
        session.identified = true;
    }
    // kindOf_ runs with the mutex held, so it must not call back into this backend.
    dock.kind = kindOf_ ? kindOf_(path) : (VirtualDockName(path).empty() ? "real" : "virtual");
    // Has to follow the copy above, which would otherwise put the serial number back.
    if (anonymous_) {
        dock.serial_number.clear();
        dock.serial_blanked = true;
    }
}

void RecordingBackend::AddLocked(Session& session, Event::Kind kind, Event::Status status,
                                 const std::uint8_t* data, std::size_t len) {
    Event& e = session.recording.events.emplace_back();
    e.kind = kind;
    e.status = status;
    e.t_us =
        std::chrono::duration_cast<std::chrono::microseconds>(clock_.now() - session.start).count();
    // Null data means an event without a report.
    if (data != nullptr)
        e.report.assign(data, data + len);
}

void RecordingBackend::FinishLocked(std::size_t index) {
    Session& s = sessions_[index];
    // Noted even for a session without events, which is then dropped instead of handed over.
    ended_[s.key.Text()] = clock_.now();
    if (!s.recording.events.empty()) {
        // Gives back what is left of the room reserved at the start.
        s.recording.events.shrink_to_fit();
        finished_.push_back({s.key, std::move(s.recording)});
    }
    sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool RecordingBackend::HasOpenHandles(const DockKey& key) {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, k] : handles_)
        if (k == key)
            return true;
    return false;
}

void MakeRecordingFolder(const std::string& folder) {
    // With an error code the call reports a failure there instead of throwing.
    std::error_code ec;
#ifdef _WIN32
    std::filesystem::create_directories(Utf8ToWide(folder), ec);
#else
    std::filesystem::create_directories(folder, ec);
#endif
}

std::string FileStem(const DockRecording& r) {
    // An anonymous recording's name does not give the serial number away either.
    const bool bySerial = r.key.kind == DockKey::Kind::Serial;
    return FileSafeName(bySerial && r.recording.dock.serial_blanked ? "serial-blanked"
                                                                    : r.key.Text());
}

bool SaveToFolder(const std::string& folder, const DockRecording& r, std::string* written,
                  std::string* error) {
    MakeRecordingFolder(folder);
    std::error_code ec;
    std::string when;
    // "2026-12-18T10:31:02Z" becomes "20261218T103102Z"; a colon is not allowed in Windows file
    // names.
    for (char c : r.recording.recorded_at)
        if (c != '-' && c != ':')
            when += c;
    const std::string stem = folder + "/" + (when.empty() ? "" : when + "_") + FileStem(r);
    std::string path = stem + ".json";
    // Looks for the first free name: with stem.json and stem-2.json present it settles on
    // stem-3.json. The counter goes no higher than 999.
    for (int n = 2; n < 1000 && std::filesystem::exists(
#ifdef _WIN32
                                    Utf8ToWide(path),
#else
                                    path,
#endif
                                    ec);
         ++n)
        path = stem + "-" + std::to_string(n) + ".json";
    // Set before saving, so it names the path on failure too.
    if (written != nullptr)
        *written = path;
    return SaveRecording(path, r.recording, error);
}

void PhaseRecorder::ShowStatus(const std::string& line) {
    // Recorded first, so the event's time does not include what next_ takes.
    recorder_.Phase(key_, line);
    if (next_ != nullptr)
        next_->ShowStatus(line);
}

std::string UtcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    // The Windows function takes its arguments in the reverse order of gmtime_r.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes "__" and the cut at 100 cannot split a
// character.
std::string FileSafeName(const std::string& text) {
    constexpr std::size_t kMaxLength = 100;
    std::string name;
    name.reserve(text.size());
    for (char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += keep ? c : '_';
    }
    if (name.size() > kMaxLength)
        name.resize(kMaxLength);
    // Names made only of dots are replaced because "." and ".." mean folders.
    if (name.empty() || name.find_first_not_of('.') == std::string::npos)
        name = "dock";
    return name;
}

}  // namespace velkor::record
