#include "velkor/sim/pipe_server.hpp"

#include <algorithm>

#include "velkor/base/wide_text.hpp"

namespace velkor::sim {
namespace {

// How long a write to a connection that does not read may hold the dock's answer back.
constexpr DWORD kWriteWaitMs = 1000;

}  // namespace

// The path is built from dir_, since dir has been moved from by then; dir_ must therefore be
// declared before path_.
PipeDockServer::PipeDockServer(Dock& dock, std::string dir, std::string name)
    : dock_(dock), dir_(std::move(dir)), path_(dir_ + "\\" + DockPipeFileName(name)) {}

PipeDockServer::~PipeDockServer() { Stop(); }

bool PipeDockServer::Start(std::string* error) {
    if (running_)
        return true;
    if (security_.attributes() == nullptr) {
        if (error)
            *error = "cannot make the pipe's access list for this user";
        return false;
    }
    if (!EnsureSimulatorDir(dir_, error))
        return false;
    // A listing left by a simulator that died is taken over; a live one is not.
    if (const auto old = ReadPipeFile(path_)) {
        if (WaitNamedPipeW(old->c_str(), 0) || GetLastError() == ERROR_SEM_TIMEOUT) {
            if (error)
                *error = path_ + ": another simulator serves this dock";
            return false;
        }
    }
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    connect_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (dock_.Present() && !List(error)) {
        CloseHandle(wake_);
        CloseHandle(connect_event_);
        wake_ = connect_event_ = nullptr;
        return false;
    }
    generation_ = dock_.Generation();
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    delivery_ = std::thread([this] { Deliver(); });
    return true;
}

void PipeDockServer::Stop() {
    if (running_.exchange(false)) {
        { std::lock_guard lock(sync_mutex_); }
        synced_cv_.notify_all();
        SetEvent(wake_);
        thread_.join();
        { std::lock_guard lock(pending_mutex_); }
        pending_cv_.notify_all();
        delivery_.join();
    }
    Unlist();
    for (HANDLE* h : {&wake_, &connect_event_}) {
        if (*h != nullptr)
            CloseHandle(*h);
        *h = nullptr;
    }
}

void PipeDockServer::Plug() {
    dock_.Plug();
    std::unique_lock lock(sync_mutex_);
    // The ticket is taken after the dock has changed, so the pass that confirms it has seen the
    // change. With tickets 4 and 5 waiting, one pass that read 5 releases both.
    const std::uint64_t ticket = ++requested_;
    SetEvent(wake_);
    synced_cv_.wait(lock, [&] { return synced_ >= ticket || !running_; });
}

void PipeDockServer::Unplug() {
    dock_.Unplug();
    std::unique_lock lock(sync_mutex_);
    const std::uint64_t ticket = ++requested_;
    SetEvent(wake_);
    synced_cv_.wait(lock, [&] { return synced_ >= ticket || !running_; });
}

bool PipeDockServer::List(std::string* error) {
    pipe_name_ = NewPipeName(path_.substr(path_.rfind('#') + 1));
    instance_ = CreatePipeInstance(pipe_name_, true, true, security_);
    if (instance_ == INVALID_HANDLE_VALUE) {
        if (error)
            *error = WideToUtf8(pipe_name_) + ": " + Win32ErrorText(GetLastError());
        return false;
    }
    connect_pending_ = false;
    // The pipe takes connections before anyone can see the listing.
    if (!WritePipeFile(path_, pipe_name_, error)) {
        CloseHandle(instance_);
        instance_ = INVALID_HANDLE_VALUE;
        return false;
    }
    listening_ = true;
    return true;
}

void PipeDockServer::Unlist() {
    // The listing goes first, so whoever sees a connection drop no longer finds the old pipe.
    if (listening_.exchange(false))
        DeleteFileW(Utf8ToWide(path_).c_str());
    if (instance_ != INVALID_HANDLE_VALUE) {
        if (connect_pending_) {
            CancelIoEx(instance_, &connect_ov_);
            DWORD bytes = 0;
            GetOverlappedResult(instance_, &connect_ov_, &bytes, TRUE);
        }
        CloseHandle(instance_);
        instance_ = INVALID_HANDLE_VALUE;
    }
    connect_pending_ = false;
    std::vector<std::shared_ptr<Connection>> dropped;
    {
        std::lock_guard lock(connections_mutex_);
        dropped.swap(connections_);
    }
    for (auto& c : dropped) {
        c->dead = true;
        CancelIoEx(c->pipe, nullptr);
        DisconnectNamedPipe(c->pipe);
        Release(*c);
    }
    // Answers of a dock that left are not delivered.
    std::lock_guard lock(pending_mutex_);
    pending_.clear();
}

void PipeDockServer::Release(Connection& c) {
    if (c.thread.joinable())
        c.thread.join();
    // A write under way from the delivery thread ends before the handles go.
    { std::lock_guard lock(c.write_mutex); }
    CloseHandle(c.pipe);
    CloseHandle(c.read_event);
    CloseHandle(c.write_event);
}

void PipeDockServer::Sync() {
    const bool present = dock_.Present();
    const std::uint64_t generation = dock_.Generation();
    // A dock present at both looks but with a new generation also loses its old pipe and clients;
    // the next step then lists it under a new name in the same pass.
    if (listening_ && (!present || generation != generation_))
        Unlist();
    if (!listening_ && present) {
        generation_ = generation;
        List(nullptr);  // on failure the dock stays away; the next look tries again
    }
}

void PipeDockServer::Run() {
    while (running_) {
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(sync_mutex_);
            ticket = requested_;
        }
        Sync();
        {
            std::lock_guard lock(sync_mutex_);
            synced_ = ticket;
        }
        synced_cv_.notify_all();

        if (instance_ != INVALID_HANDLE_VALUE && !connect_pending_) {
            connect_ov_ = OVERLAPPED{};
            connect_ov_.hEvent = connect_event_;
            ResetEvent(connect_event_);
            connect_pending_ = true;
            if (ConnectNamedPipe(instance_, &connect_ov_) ||
                GetLastError() == ERROR_PIPE_CONNECTED) {
                SetEvent(connect_event_);
            } else if (GetLastError() != ERROR_IO_PENDING) {
                // The next instance comes first: while one is open, nobody else takes the name.
                connect_pending_ = false;
                const HANDLE next = CreatePipeInstance(pipe_name_, true, false, security_);
                CloseHandle(instance_);
                instance_ = next;
                continue;
            }
        } else if (instance_ == INVALID_HANDLE_VALUE && listening_) {
            instance_ = CreatePipeInstance(pipe_name_, true, false, security_);
        }
        // Wake for a client, a request to sync, and a reset dock's return.
        DWORD timeout = 50;
        HANDLE events[2] = {wake_, connect_event_};
        const DWORD waited =
            WaitForMultipleObjects(connect_pending_ ? 2 : 1, events, FALSE, timeout);
        if (waited == WAIT_OBJECT_0 + 1 && connect_pending_) {
            connect_pending_ = false;
            auto c = std::make_shared<Connection>();
            c->pipe = instance_;
            c->read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            c->write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            instance_ = CreatePipeInstance(pipe_name_, true, false, security_);
            {
                std::lock_guard lock(connections_mutex_);
                connections_.push_back(c);
            }
            c->thread = std::thread([this, c] { Serve(c); });
        }
        // Connections that ended are let go.
        std::vector<std::shared_ptr<Connection>> ended;
        {
            std::lock_guard lock(connections_mutex_);
            for (auto it = connections_.begin(); it != connections_.end();) {
                if ((*it)->dead) {
                    ended.push_back(*it);
                    it = connections_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : ended)
            Release(*c);
    }
}

bool PipeDockServer::WriteMessage(Connection& c, const std::uint8_t* data, DWORD size) {
    // Serve threads of several clients may write to the same connection, and they share its one
    // write_event.
    std::lock_guard lock(c.write_mutex);
    if (c.dead)
        return false;
    OVERLAPPED ov{};
    ov.hEvent = c.write_event;
    DWORD bytes = 0;
    if (!WriteFile(c.pipe, data, size, nullptr, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        if (WaitForSingleObject(c.write_event, kWriteWaitMs) != WAIT_OBJECT_0) {
            // A client that reads nothing loses this answer, as a full HID queue drops one.
            CancelIoEx(c.pipe, &ov);
            // ov lives on this stack frame, so the cancelled write must be finished before
            // returning.
            GetOverlappedResult(c.pipe, &ov, &bytes, TRUE);
            return true;
        }
    }
    return GetOverlappedResult(c.pipe, &ov, &bytes, FALSE) != 0;
}

void PipeDockServer::Broadcast(const Report& report) {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(connections_mutex_);
        // Writing from a copy keeps a slow client from holding the mutex for up to kWriteWaitMs;
        // the shared pointers keep the entries alive meanwhile.
        all = connections_;
    }
    for (auto& c : all) {
        if (!WriteMessage(*c, report.data(), static_cast<DWORD>(report.size())))
            c->dead = true;
    }
}

void PipeDockServer::Deliver() {
    std::unique_lock lock(pending_mutex_);
    while (running_) {
        if (pending_.empty()) {
            pending_cv_.wait(lock);
            continue;
        }
        const Clock::Duration wait = pending_.front().ready_at - dock_.clock().now();
        if (wait > Clock::Duration::zero()) {
            pending_cv_.wait_for(lock, wait);
            continue;
        }
        const Report report = pending_.front().report;
        pending_.pop_front();
        lock.unlock();
        Broadcast(report);
        lock.lock();
    }
}

void PipeDockServer::Serve(const std::shared_ptr<Connection>& c) {
    bool discarding = false;  // the rest of a message longer than a report
    while (running_ && !c->dead) {
        std::uint8_t packet[kReportSize + 1];
        OVERLAPPED ov{};
        ov.hEvent = c->read_event;
        DWORD n = 0;
        if (!ReadFile(c->pipe, packet, sizeof packet, nullptr, &ov)) {
            const DWORD e = GetLastError();
            if (e != ERROR_IO_PENDING && e != ERROR_MORE_DATA)
                break;
        }
        if (!GetOverlappedResult(c->pipe, &ov, &n, TRUE)) {
            if (GetLastError() != ERROR_MORE_DATA)
                break;
            discarding = true;  // not a report: dropped with the rest of its message
            continue;
        }
        if (discarding) {
            discarding = false;
            continue;
        }
        if (n == 1 && packet[0] == kCatchUpMarker) {
            const std::uint8_t marker = kCatchUpMarker;
            if (!WriteMessage(*c, &marker, 1))
                break;
            continue;
        }
        if (n == 0 || n > kReportSize)
            continue;
        // The next request is read at once, not once this one's answer has left: the bridge's
        // OUT buffer, not this thread, decides when it is taken.
        bool gone = false;
        {
            std::lock_guard lock(dock_mutex_);
            const Dock::Outcome out = dock_.ReceiveOverBus(packet, n);
            gone = out.gone;
            std::lock_guard pending(pending_mutex_);
            QueueAnswers(out, pending_);
        }
        pending_cv_.notify_all();
        if (gone)
            SetEvent(wake_);
    }
    c->dead = true;
}

}  // namespace velkor::sim
