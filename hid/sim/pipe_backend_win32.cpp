/*
 * Talks to simulated docks over Windows named pipes. Enumerate lists the .pipe files of a folder;
 * Open reads the pipe's name from such a file, connects, checks the server and lets CatchUp wait
 * for a marker to come back before it gives out a handle. After that, Read and Write first empty
 * the pipe through Drain and Receive, and Keep puts the reports into the connection's queue.
 * mutex_ covers the handle table, while the transfers themselves run outside it on a shared
 * Connection.
 */
#include "velkor/hid/pipe_backend.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "velkor/base/files.hpp"
#include "velkor/base/wide_text.hpp"
#include "velkor/build_config.hpp"
#include "velkor/hid/win32_hid_backend.hpp"
#include "velkor/sim/dock_serial.hpp"
#include "velkor/sim/pipe_transport.hpp"

namespace velkor::hid {
namespace {

constexpr std::string_view kSuffix = ".pipe";

}  // namespace

PipeBackend::PipeBackend(Clock& clock, std::string dir) : clock_(clock), dir_(std::move(dir)) {}

PipeBackend::~PipeBackend() {
    for (auto& [h, c] : handles_) {
        CloseHandle(c->pipe);
        CloseHandle(c->event);
    }
}

std::vector<HidDeviceInfo> PipeBackend::Enumerate() {
    std::vector<HidDeviceInfo> list;
    // Listings in a folder that others may change could be theirs.
    if (!CheckPrivateFolder(dir_))
        return list;
    // With an error code passed in, a folder that cannot be opened gives an empty list instead of
    // an exception.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(Utf8ToWide(dir_)), ec)) {
        const std::string name = WideToUtf8(entry.path().filename().wstring());
        // The name must be longer than the suffix: dock.pipe is listed, a bare .pipe is not.
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix) || !entry.is_regular_file(ec))
            continue;
        list.push_back(HidDeviceInfo{dir_ + "\\" + name, IdAfter(name, "vid_"),
                                     IdAfter(name, "pid_"),
                                     sim::ReadDockSerial(dir_, name, kSuffix), ""});
    }
    // Directory order is unspecified; sorting gives callers the same order for the same files.
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return list;
}

HidHandle PipeBackend::Open(const std::string& path, OpenError* error) {
    auto fail = [&](OpenError e) {
        if (error)
            *error = e;
        return kInvalidHidHandle;
    };
    const std::string folder =
        WideToUtf8(std::filesystem::path(Utf8ToWide(path)).parent_path().wstring());
    // A bare file name has no parent folder, so the current one is checked in its place.
    if (!CheckPrivateFolder(folder.empty() ? "." : folder))
        return fail(OpenError::Other);
    const auto pipe_name = sim::ReadPipeFile(path);
    if (!pipe_name)
        return fail(OpenError::NotFound);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Each failed try waits up to 100 ms for a free instance and 20 ms more if none came, so 40
    // tries take about 4.8 s at most. If no such pipe exists the first wait fails at once, which
    // leaves about 0.8 s.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // Overlapped mode is what allows transfers with a time-out. The security flags let the
        // server see who the client is, but not act in its name.
        pipe = CreateFileW(
            pipe_name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD e = GetLastError();
        if (e != ERROR_PIPE_BUSY && e != ERROR_FILE_NOT_FOUND)
            break;
        // Between two clients the server makes its next instance; while the dock is still
        // listed under the same pipe, that is all this is.
        if (!WaitNamedPipeW(pipe_name->c_str(), 100))
            Sleep(20);
        if (sim::ReadPipeFile(path) != pipe_name)
            break;
        // The calls since the failure may have changed the last error, and the code after the loop
        // reads it when the tries run out.
        SetLastError(e);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_ACCESS_DENIED)
            return fail(OpenError::PermissionDenied);
        return fail(e == ERROR_FILE_NOT_FOUND || e == ERROR_PIPE_BUSY ? OpenError::NotFound
                                                                      : OpenError::Other);
    }
    // Not a word to a server that is not the simulator's.
    if (!sim::CheckPipeServer(pipe, *pipe_name, nullptr)) {
        CloseHandle(pipe);
        return fail(OpenError::Other);
    }
    // A client end starts in byte mode. Message mode makes one read return one message, which
    // Receive and Keep need to tell reports from markers by their size.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    auto c = std::make_shared<Connection>();
    c->pipe = pipe;
    // Manual reset, so the event stays signalled from the wait until GetOverlappedResult has
    // looked at it; ReadFile and WriteFile reset it when they start.
    c->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The connection is not in the table yet, so a failure has to close both handles here.
    if (c->event == nullptr || !CatchUp(*c)) {
        CloseHandle(c->pipe);
        if (c->event != nullptr)
            CloseHandle(c->event);
        return fail(OpenError::Other);
    }
    // Locked only now: connecting and catching up can take seconds, and other handles must not
    // wait for that.
    std::lock_guard lock(mutex_);
    const HidHandle h = next_handle_++;
    handles_[h] = std::move(c);
    if (error)
        *error = OpenError::None;
    return h;
}

void PipeBackend::Close(HidHandle handle) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end())
            return;
        // The entry leaves the table under the lock, so a second Close of the same handle finds
        // nothing and returns.
        c = it->second;
        handles_.erase(it);
    }
    CloseHandle(c->pipe);
    CloseHandle(c->event);
}

std::shared_ptr<PipeBackend::Connection> PipeBackend::Find(HidHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

// Sends the one-byte marker and reads until it comes back. Since a pipe keeps its order, whatever
// the server sent before the marker is in the queue by then.
bool PipeBackend::CatchUp(Connection& c) {
    const std::uint8_t marker = sim::kCatchUpMarker;
    OVERLAPPED ov{};
    ov.hEvent = c.event;
    DWORD n = 0;
    if (!WriteFile(c.pipe, &marker, 1, nullptr, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        if (WaitForSingleObject(c.event, 5000) != WAIT_OBJECT_0) {
            CancelIoEx(c.pipe, &ov);
            // Waits until the cancelled write has really ended, because the system uses ov and
            // marker until then and both are on this stack.
            GetOverlappedResult(c.pipe, &ov, &n, TRUE);
            return false;
        }
    }
    if (!GetOverlappedResult(c.pipe, &ov, &n, FALSE) || n != 1)
        return false;
    // Reports that come before the marker are answers to other handles: kept, as a HID
    // driver keeps what arrives once a handle is open.
    const ULONGLONG deadline = GetTickCount64() + 5000;
    // One 5 s limit covers all the reads, so reports that keep arriving before the marker do not
    // extend it.
    while (!c.caught_up && !c.dead) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !Receive(c, static_cast<DWORD>(deadline - now)))
            return false;
    }
    return c.caught_up;
}

// A single byte with the marker's value is taken as the marker and not queued. Shorter reports are
// filled up with zeros, and beyond kQueueDepth the oldest goes first.
void PipeBackend::Keep(Connection& c, const std::uint8_t* data, DWORD size) {
    if (size == 1 && data[0] == sim::kCatchUpMarker) {
        c.caught_up = true;
        return;
    }
    if (size == 0 || size > kReportSize)
        return;
    Report r{};
    std::copy_n(data, size, r.begin());
    c.queue.push_back(r);
    while (c.queue.size() > kQueueDepth)
        c.queue.pop_front();
}

// Takes at most one message. True means something was read, even if it was too long and not kept;
// false means nothing was, and c.dead is set where the pipe itself has failed.
bool PipeBackend::Receive(Connection& c, DWORD timeout_ms) {
    std::uint8_t buffer[kReportSize];
    OVERLAPPED ov{};
    ov.hEvent = c.event;
    DWORD n = 0;
    if (!ReadFile(c.pipe, buffer, sizeof buffer, nullptr, &ov)) {
        const DWORD e = GetLastError();
        if (e == ERROR_MORE_DATA)
            return true;  // longer than a report: not one of the dock's; the rest follows
        if (e != ERROR_IO_PENDING) {
            c.dead = true;
            return false;
        }
        if (WaitForSingleObject(c.event, timeout_ms) != WAIT_OBJECT_0) {
            // The cancel can lose the race against an arriving message. Waiting for the outcome
            // settles which it was, and keeps buffer and ov alive while the system may still write
            // to them.
            CancelIoEx(c.pipe, &ov);
            // It may have completed in the meantime: then it counts.
            if (GetOverlappedResult(c.pipe, &ov, &n, TRUE)) {
                Keep(c, buffer, n);
                return true;
            }
            return false;
        }
    }
    if (!GetOverlappedResult(c.pipe, &ov, &n, FALSE)) {
        if (GetLastError() != ERROR_MORE_DATA)
            c.dead = true;
        return !c.dead;
    }
    Keep(c, buffer, n);
    return true;
}

void PipeBackend::Drain(Connection& c) {
    // Everything that already arrived, keeping the newest 64, as a HID driver would.
    while (!c.dead) {
        DWORD available = 0;
        // Looking first means Receive is called only when data is waiting, and it also notices a
        // closed pipe without a read.
        if (!PeekNamedPipe(c.pipe, nullptr, 0, nullptr, &available, nullptr)) {
            c.dead = true;
            return;
        }
        if (available == 0 || !Receive(c, 0))
            return;
    }
}

IoStatus PipeBackend::Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                            int timeout_ms) {
    const auto c = Find(handle);
    if (!c || c->dead || !data || len == 0 || len > kReportSize)
        return IoStatus::Error;
    // Answers to a handle that only writes pile up here; they are taken first so the dock's
    // writes never wait for us.
    Drain(*c);
    if (c->dead)
        return IoStatus::Error;
    // A full report goes out whatever len is: 3 bytes are followed by zeros up to kReportSize.
    Report r{};
    std::copy_n(data, len, r.begin());
    OVERLAPPED ov{};
    ov.hEvent = c->event;
    DWORD n = 0;
    if (!WriteFile(c->pipe, r.data(), static_cast<DWORD>(r.size()), nullptr, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            c->dead = true;
            return IoStatus::Error;
        }
        if (WaitForSingleObject(c->event, static_cast<DWORD>(std::max(timeout_ms, 0))) !=
            WAIT_OBJECT_0) {
            CancelIoEx(c->pipe, &ov);
            // If the write completed before the cancel took hold, the report is out and the result
            // is Ok, not Timeout.
            if (!GetOverlappedResult(c->pipe, &ov, &n, TRUE)) {
                // The wait ran on system time, so the time-out is charged to clock_ separately.
                clock_.advance(std::chrono::milliseconds(std::max(timeout_ms, 0)));
                return IoStatus::Timeout;
            }
            return IoStatus::Ok;
        }
    }
    if (!GetOverlappedResult(c->pipe, &ov, &n, FALSE)) {
        c->dead = true;
        return IoStatus::Error;
    }
    return IoStatus::Ok;
}

IoStatus PipeBackend::Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) {
    const auto c = Find(handle);
    if (!c)
        return IoStatus::Error;
    Drain(*c);
    // Waits only when nothing is queued, so reports kept earlier are returned first and without
    // delay.
    if (c->queue.empty() && !c->dead)
        Receive(*c, static_cast<DWORD>(std::max(timeout_ms, 0)));
    if (c->dead)
        return IoStatus::Error;  // the dock is gone: what it sent before is gone with it
    if (!c->queue.empty()) {
        // A null buffer still uses up the report; a short one gets only its first len bytes.
        if (data)
            std::copy_n(c->queue.front().begin(), std::min(len, kReportSize), data);
        c->queue.pop_front();
        return IoStatus::Ok;
    }
    clock_.advance(std::chrono::milliseconds(std::max(timeout_ms, 0)));
    return IoStatus::Timeout;
}

}  // namespace velkor::hid
