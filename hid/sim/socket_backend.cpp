/*
 * Talks to simulated docks over Unix sequenced-packet sockets, with one socket file per dock in a
 * folder. Enumerate lists these files by name; Open connects to one and stores a Connection in the
 * handle table, which mutex_ guards. Read and Write look the Connection up and use it outside the
 * lock. Read moves waiting packets into the connection's queue through Drain, and uses CatchUp
 * when it has fallen behind. A connection once marked dead stays dead, so its handle must be
 * closed and the path opened again.
 */
#include "velkor/hid/socket_backend.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velkor/build_config.hpp"
#include "velkor/sim/dock_serial.hpp"
#include "velkor/sim/private_dir.hpp"

namespace velkor::hid {

namespace {

constexpr std::string_view kSuffix = ".sock";

// Expects four hex digits after the key: with vid_ as key, vid_1a2b.sock gives 0x1A2B. In
// vid_12.sock the four characters are 12.s, parsing stops after two, and the fallback is returned.
std::uint16_t HexField(const std::string& name, const std::string& key, std::uint16_t fallback) {
    const auto at = name.find(key);
    if (at == std::string::npos || at + key.size() + 4 > name.size())
        return fallback;
    const std::string digits = name.substr(at + key.size(), 4);
    char* end = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
    return end == digits.c_str() + 4 ? static_cast<std::uint16_t>(v) : fallback;
}

// a/b.sock gives a, b.sock gives the current folder, and /b.sock gives / because the root slash
// must be kept.
std::string DirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Closing a socket with answers still unread in it makes the dock's side of the connection
// report a reset first. Shutting down first stops new answers; reading out what came before
// leaves nothing behind, so the dock sees a plain end after every request written here.
void CloseCleanly(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    std::uint8_t sink[kReportSize];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
}

}  // namespace

SocketBackend::SocketBackend(Clock& clock, std::string dir) : clock_(clock), dir_(std::move(dir)) {}

SocketBackend::~SocketBackend() {
    for (auto& [h, c] : handles_) {
        if (c->fd >= 0)
            CloseCleanly(c->fd);
    }
}

std::vector<HidDeviceInfo> SocketBackend::Enumerate() {
    std::vector<HidDeviceInfo> list;
    if (!sim::CheckPrivateDir(dir_))
        return list;
    DIR* d = ::opendir(dir_.c_str());
    if (!d)
        return list;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= kSuffix.size() ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        // A file name without usable IDs is listed under the bridge's own vendor and product.
        list.push_back(HidDeviceInfo{dir_ + "/" + name,
                                     HexField(name, "vid_", kBridgeVendorId),
                                     HexField(name, "pid_", kBridgeProductId),
                                     sim::ReadDockSerial(dir_, name, kSuffix),
                                     {}});
    }
    ::closedir(d);
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return list;
}

HidHandle SocketBackend::Open(const std::string& path, OpenError* error) {
    auto fail = [&](OpenError e) {
        if (error)
            *error = e;
        return kInvalidHidHandle;
    };
    // The folder is checked before connecting, so nothing is sent to a socket in a folder that
    // fails the check.
    if (!sim::CheckPrivateDir(DirOf(path)))
        return fail(OpenError::PermissionDenied);
    sockaddr_un addr;
    if (!sim::UnixSocketAddress(path, addr))
        return fail(OpenError::NotFound);
    // This socket type keeps packet boundaries, so one recv returns one report or one marker,
    // never parts of two.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(OpenError::Other);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close may change errno.
        const int e = errno;
        ::close(fd);
        if (e == EACCES || e == EPERM)
            return fail(OpenError::PermissionDenied);
        // Either the file is gone or it is still there with nobody listening; both mean that there
        // is no dock.
        return fail(e == ENOENT || e == ECONNREFUSED ? OpenError::NotFound : OpenError::Other);
    }
    std::lock_guard lock(mutex_);
    const HidHandle h = next_handle_++;
    // Shared ownership keeps the Connection alive for a call that has already looked it up when
    // Close removes it from the table.
    handles_[h] = std::make_shared<Connection>(Connection{fd, false, {}});
    if (error)
        *error = OpenError::None;
    return h;
}

void SocketBackend::Close(HidHandle handle) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end())
            return;
        c = it->second;
        handles_.erase(it);
    }
    if (c->fd >= 0)
        CloseCleanly(c->fd);
    // The system may give the old number to another file, so it must not remain in a Connection
    // that someone still holds.
    c->fd = -1;
}

std::shared_ptr<SocketBackend::Connection> SocketBackend::Find(HidHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

// Returns how many reports this call took from the socket. Markers are not counted, but reports
// pushed out again by the depth limit are, so the result can exceed the queue's size.
std::size_t SocketBackend::Drain(Connection& c, bool* marker) {
    // Everything that already arrived, keeping the newest 64, as a HID driver would.
    std::size_t reports = 0;
    while (!c.dead) {
        Report r{};
        const ssize_t n = ::recv(c.fd, r.data(), r.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Zero means that the other side has ended the connection, so it is handled like an error.
        if (n <= 0) {
            c.dead = true;
            break;
        }
        if (n == 1 && r[0] == sim::kCatchUpMarker) {
            if (marker)
                *marker = true;
            continue;
        }
        ++reports;
        c.queue.push_back(r);
        while (c.queue.size() > kQueueDepth)
            c.queue.pop_front();
    }
    return reports;
}

// Sends a marker and drains until it comes back; packets keep their order, so what the server sent
// ahead of it has been taken by then. This is a best effort: if the marker cannot be sent, or a
// poll sees nothing for 1 s, it returns with what is queued. Each poll has its own second, so the
// total can be longer while reports keep coming.
void SocketBackend::CatchUp(Connection& c) {
    const std::uint8_t request = sim::kCatchUpMarker;
    if (::send(c.fd, &request, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1)
        return;
    bool marker = false;
    while (!marker && !c.dead) {
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return;  // a server that does not answer: keep what we have
        Drain(c, &marker);
    }
}

IoStatus SocketBackend::Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                              int timeout_ms) {
    const auto c = Find(handle);
    if (!c || c->dead || !data || len == 0 || len > kReportSize)
        return IoStatus::Error;
    Report r{};
    std::copy_n(data, len, r.begin());
    // When the socket is full, the first round waits up to the time-out for space and the second
    // tries once more. If that finds it full again, the call ends as a time-out without a second
    // wait.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Without MSG_NOSIGNAL, writing to a dock that has gone would raise SIGPIPE, which by
        // default ends the process; this way it is an ordinary error.
        if (::send(c->fd, r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return IoStatus::Ok;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            c->dead = true;
            return IoStatus::Error;
        }
        pollfd p{c->fd, POLLOUT, 0};
        if (attempt == 0 && ::poll(&p, 1, std::max(timeout_ms, 0)) <= 0)
            break;
    }
    clock_.advance(std::chrono::milliseconds(std::max(timeout_ms, 0)));
    return IoStatus::Timeout;
}

// Two new reports, or one new report beside one kept from before, trigger CatchUp; a single
// waiting report does not, so a plain request and answer costs no extra round trip. Only an empty
// queue leads to a wait.
IoStatus SocketBackend::Read(HidHandle handle, std::uint8_t* data, std::size_t len,
                             int timeout_ms) {
    const auto c = Find(handle);
    if (!c)
        return IoStatus::Error;
    // More than one report waiting means this connection fell behind: older ones may still sit
    // in the kernel's queue while the server holds the newer ones.
    if (Drain(*c) > 1 || c->queue.size() > 1)
        CatchUp(*c);
    if (c->queue.empty() && !c->dead) {
        pollfd p{c->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, std::max(timeout_ms, 0));
        if (ready > 0)
            Drain(*c);
    }
    if (c->dead)
        return IoStatus::Error;  // the dock is gone: what it sent before is gone with it
    if (!c->queue.empty()) {
        // The report is removed even if the buffer is null or shorter than a report, so the rest
        // cannot be read later.
        if (data)
            std::copy_n(c->queue.front().begin(), std::min(len, kReportSize), data);
        c->queue.pop_front();
        return IoStatus::Ok;
    }
    // poll waited on system time, so the time-out is charged to clock_ here.
    clock_.advance(std::chrono::milliseconds(std::max(timeout_ms, 0)));
    return IoStatus::Timeout;
}

}  // namespace velkor::hid
