// Windows: the control channel is a byte-mode named pipe with the dock pipe's access list,
// listed by `<dir>\NAME.ctl`; one command line in, the answer out, then the pipe is closed.
#include <windows.h>

#include <filesystem>

#include "control.hpp"
#include "velkor/base/files.hpp"
#include "velkor/base/wide_text.hpp"

namespace velkor::sim::tool {
namespace {

// A client that stalls cannot hold the simulator for long.
constexpr DWORD kServeWaitMs = 5000;

// One overlapped transfer on pipe, waited for at most wait_ms.
bool Transfer(HANDLE pipe, HANDLE event, bool write, void* data, DWORD size, DWORD wait_ms,
              DWORD* done) {
    // ReadFile and WriteFile reset the event as they begin, so a caller can use one event for
    // transfer after transfer, as long as only one is under way at a time.
    OVERLAPPED ov{};
    ov.hEvent = event;
    const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &ov)
                               : ReadFile(pipe, data, size, nullptr, &ov);
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return false;
    if (!started && WaitForSingleObject(event, wait_ms) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        // Cancelling only asks for the end. The system may still write to ov and data until the
        // transfer has finished, so this waits for that before the stack frame goes.
        GetOverlappedResult(pipe, &ov, done, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &ov, done, FALSE) != 0;
}

}  // namespace

std::string ControlSocketPath(const std::string& dir, const std::string& name) {
    return dir + "\\" + name + ".ctl";
}

ControlServer::ControlServer(Dock& dock, DockServer& server, std::string path,
                             std::function<std::string()> state)
    : dock_(dock), server_(server), path_(std::move(path)), state_(std::move(state)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(std::string* error) {
    pipe_name_ = NewPipeName("ctl");
    // The first instance proves the name is ours before it is listed.
    const HANDLE probe = CreatePipeInstance(pipe_name_, false, true, security_);
    if (probe == INVALID_HANDLE_VALUE) {
        *error = WideToUtf8(pipe_name_) + ": " + Win32ErrorText(GetLastError());
        return false;
    }
    if (!WritePipeFile(path_, pipe_name_, error)) {
        // first_instance_ is not set yet, so Stop would not close this handle.
        CloseHandle(probe);
        return false;
    }
    first_instance_ = probe;
    // A manual-reset event stays signalled once Stop sets it, so the thread sees it at whichever
    // wait it reaches next.
    wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ControlServer::Stop() {
    if (running_.exchange(false)) {
        SetEvent(static_cast<HANDLE>(wake_));
        thread_.join();
    }
    if (first_instance_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(first_instance_));
        first_instance_ = nullptr;
    }
    // wake_ is set only after the listing was written, so it also tells whether there is a listing
    // to delete. A Start that failed earlier leaves nothing to do here.
    if (wake_ != nullptr) {
        DeleteFileW(Utf8ToWide(path_).c_str());
        CloseHandle(static_cast<HANDLE>(wake_));
        wake_ = nullptr;
    }
}

void ControlServer::Run() {
    HANDLE io = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // One instance is always open, from the first made in Start: a client's is served only
    // after the next one exists, so the name is never free for someone else to take.
    HANDLE pipe = static_cast<HANDLE>(first_instance_);
    // The handle now belongs to this thread; clearing the field keeps Stop, which looks at it
    // after the join, from closing it a second time.
    first_instance_ = nullptr;
    while (running_) {
        if (pipe == INVALID_HANDLE_VALUE)
            pipe = CreatePipeInstance(pipe_name_, false, false, security_);
        if (pipe == INVALID_HANDLE_VALUE) {
            // Pauses 100 ms before the next try, but ends at once when Stop signals the event.
            WaitForSingleObject(static_cast<HANDLE>(wake_), 100);
            continue;
        }
        OVERLAPPED ov{};
        ov.hEvent = io;
        ResetEvent(io);
        // A client may open the pipe between its creation and this call. That is reported as
        // ERROR_PIPE_CONNECTED with no pending operation to wait for, and counts as connected.
        bool connected = ConnectNamedPipe(pipe, &ov) || GetLastError() == ERROR_PIPE_CONNECTED;
        if (!connected && GetLastError() == ERROR_IO_PENDING) {
            HANDLE events[2] = {static_cast<HANDLE>(wake_), io};
            // When both events are signalled the lower index is returned, so a stop wins over a
            // client that has just arrived.
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                DWORD bytes = 0;
                connected = GetOverlappedResult(pipe, &ov, &bytes, FALSE) != 0;
            } else {
                CancelIoEx(pipe, &ov);
                DWORD bytes = 0;
                // Waits for the cancelled connect to finish, because ov is about to go out of
                // scope.
                GetOverlappedResult(pipe, &ov, &bytes, TRUE);
            }
        }
        HANDLE next = INVALID_HANDLE_VALUE;
        if (connected) {
            // If this fails, next stays invalid and the top of the loop tries again once this
            // client is done.
            next = CreatePipeInstance(pipe_name_, false, false, security_);
            std::string line;
            char c = 0;
            DWORD n = 0;
            while (line.size() < 256 && Transfer(pipe, io, false, &c, 1, kServeWaitMs, &n) &&
                   n == 1 && c != '\n')
                line += c;
            std::string out = Answer(line);
            std::size_t at = 0;
            // Sent in pieces of up to 65536 bytes, each with its own time limit. A flash dump of 1
            // MiB plus "ok\n" is 1048579 bytes: 16 full pieces, then one of 3.
            while (at < out.size() &&
                   Transfer(pipe, io, true, out.data() + at,
                            static_cast<DWORD>(std::min<std::size_t>(out.size() - at, 65536)),
                            kServeWaitMs, &n) &&
                   n > 0)
                at += n;
            // Disconnecting discards what the client has not read yet, so the flush first waits
            // until it has been read.
            FlushFileBuffers(pipe);
            DisconnectNamedPipe(pipe);
        } else if (running_) {
            // Not connected while still running: the instance is used again.
            DisconnectNamedPipe(pipe);
            continue;
        }
        CloseHandle(pipe);
        pipe = next;
    }
    // After a stop during a client's turn, pipe holds the next instance, which nobody has used.
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    CloseHandle(io);
}

bool ControlRequest(const std::string& path, const std::string& command, std::string& payload,
                    std::string* error) {
    // A listing is only as trustworthy as its folder.
    const std::string folder =
        WideToUtf8(std::filesystem::path(Utf8ToWide(path)).parent_path().wstring());
    if (!CheckPrivateFolder(folder.empty() ? "." : folder, error))
        return false;
    const auto name = ReadPipeFile(path);
    if (!name) {
        *error = path + ": no simulator answers (no such control listing)";
        return false;
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Every instance may be taken while the server is busy. After a wait another client can still
    // get in first, so opening is tried up to 20 times, with waits of at most a second between.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The identification level lets the server learn who the client is, but not act under the
        // client's account.
        pipe = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            break;
        WaitNamedPipeW(name->c_str(), 1000);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        *error = path + ": no simulator answers (" + Win32ErrorText(GetLastError()) + ")";
        return false;
    }
    std::string why;
    // The check needs the open handle and comes before the first write, so a server that fails it
    // never receives the command.
    if (!CheckPipeServer(pipe, *name, &why)) {
        CloseHandle(pipe);
        *error = path + ": refused, " + why;
        return false;
    }
    HANDLE io = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string line = command + "\n";
    std::string all;
    bool tooLong = false;
    DWORD n = 0;
    if (Transfer(pipe, io, true, line.data(), static_cast<DWORD>(line.size()), 30000, &n)) {
        std::string buffer(65536, '\0');
        // The reply carries no length: reading goes on until the server disconnects and a read
        // fails or brings nothing. Each read may wait up to 30 seconds.
        while (Transfer(pipe, io, false, buffer.data(), static_cast<DWORD>(buffer.size()), 30000,
                        &n) &&
               n > 0) {
            // Tested before appending, so the collected text never grows past the limit.
            if (all.size() + n > kControlReplyLimit) {
                tooLong = true;
                break;
            }
            all.append(buffer.data(), n);
        }
    }
    CloseHandle(io);
    CloseHandle(pipe);
    if (tooLong) {
        *error = "the simulator's answer is longer than any it gives";
        return false;
    }
    return ParseControlReply(all, payload, error);
}

}  // namespace velkor::sim::tool
