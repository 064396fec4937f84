#include "velkor/sim/socket_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "velkor/sim/private_dir.hpp"

namespace velkor::sim {

namespace {

bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

}  // namespace

SocketDockServer::SocketDockServer(Dock& dock, std::string dir, std::string name)
    : dock_(dock), dir_(std::move(dir)), path_(dir_ + "/" + DockSocketFileName(name)) {}

SocketDockServer::~SocketDockServer() { Stop(); }

bool SocketDockServer::Start(std::string* error) {
    if (running_)
        return true;
    if (!EnsurePrivateDir(dir_, error))
        return false;
    sockaddr_un addr{};
    if (!UnixSocketAddress(path_, addr))
        return Fail(error, path_ + ": path too long for a socket");
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail(error, std::string("pipe: ") + std::strerror(errno));
    if (dock_.Present() && !OpenSocket(error)) {
        ::close(wake_[0]);
        ::close(wake_[1]);
        wake_[0] = wake_[1] = -1;
        return false;
    }
    generation_ = dock_.Generation();
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SocketDockServer::Stop() {
    if (running_.exchange(false)) {
        { std::lock_guard lock(sync_mutex_); }
        synced_cv_.notify_all();
        Wake();
        thread_.join();
    }
    CloseSocket();
    for (int& fd : wake_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SocketDockServer::Plug() {
    dock_.Plug();
    WaitForSync();
}

void SocketDockServer::Unplug() {
    dock_.Unplug();
    WaitForSync();
}

void SocketDockServer::WaitForSync() {
    if (!running_ || std::this_thread::get_id() == thread_.get_id())
        return;
    std::unique_lock lock(sync_mutex_);
    const std::uint64_t ticket = ++requested_;
    Wake();
    synced_cv_.wait(lock, [&] { return synced_ >= ticket || !running_; });
}

void SocketDockServer::Wake() {
    if (wake_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(wake_[1], &b, 1);
    }
}

bool SocketDockServer::OpenSocket(std::string* error) {
    sockaddr_un addr{};
    if (!UnixSocketAddress(path_, addr))
        return Fail(error, path_ + ": path too long for a socket");
    // A socket file left by a simulator that died is taken over; a live one is not.
    if (::access(path_.c_str(), F_OK) == 0) {
        const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const bool alive =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (alive)
            return Fail(error, path_ + ": another simulator serves this dock");
        ::unlink(path_.c_str());
    }
    // Bound and listening under a hidden name first, then renamed: whoever sees the socket
    // appear can connect at once.
    static std::atomic<unsigned> serial{0};
    const std::string hidden = dir_ + "/.bind-" + std::to_string(::getpid()) + "-" +
                               std::to_string(serial.fetch_add(1)) + ".tmp";
    sockaddr_un hidden_addr{};
    if (!UnixSocketAddress(hidden, hidden_addr))
        return Fail(error, hidden + ": path too long for a socket");
    ::unlink(hidden.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(error, std::string("socket: ") + std::strerror(errno));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&hidden_addr), sizeof hidden_addr) != 0 ||
        ::listen(fd, 16) != 0 || ::rename(hidden.c_str(), path_.c_str()) != 0) {
        const std::string text = path_ + ": " + std::strerror(errno);
        ::unlink(hidden.c_str());
        ::close(fd);
        return Fail(error, text);
    }
    listen_fd_ = fd;
    listening_ = true;
    return true;
}

void SocketDockServer::CloseSocket() {
    // The file goes first, so whoever sees a connection drop no longer finds the old socket.
    if (listen_fd_ >= 0) {
        ::unlink(path_.c_str());
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    listening_ = false;
    for (auto& c : connections_list_) {
        if (c.fd >= 0)
            ::close(c.fd);
    }
    connections_list_.clear();
    connections_ = 0;
    pending_.clear();
}

void SocketDockServer::Sync() {
    const bool present = dock_.Present();
    const std::uint64_t generation = dock_.Generation();
    if (listen_fd_ >= 0 && (!present || generation != generation_))
        CloseSocket();
    if (listen_fd_ < 0 && present) {
        generation_ = generation;
        OpenSocket(nullptr);  // on failure the dock stays away; the next look tries again
    }
}

void SocketDockServer::AcceptAll() {
    if (listen_fd_ < 0)
        return;
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // A small send buffer keeps the answers that a connection has not read in our outbox,
        // where the oldest can be dropped, rather than in the kernel, where they cannot.
        const int smallest = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
        Connection c;
        c.fd = fd;
        connections_list_.push_back(std::move(c));
    }
    connections_ = connections_list_.size();
}

void SocketDockServer::Broadcast(const Report& report) {
    for (auto& c : connections_list_) {
        if (c.deaf)
            continue;
        c.outbox.push_back(Connection::Out{report, false});
        if (++c.reports > kQueueDepth) {
            // Drop the oldest report; markers stay where they are.
            for (auto it = c.outbox.begin(); it != c.outbox.end(); ++it) {
                if (!it->marker) {
                    c.outbox.erase(it);
                    --c.reports;
                    break;
                }
            }
        }
        Flush(c);
    }
}

void SocketDockServer::Flush(Connection& c) {
    while (c.fd >= 0 && !c.deaf && !c.outbox.empty()) {
        const Connection::Out& out = c.outbox.front();
        const ssize_t n = ::send(c.fd, out.marker ? &kMarker : out.report.data(),
                                 out.marker ? 1 : kReportSize, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            if (!out.marker)
                --c.reports;
            c.outbox.pop_front();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            // The client stopped reading (shut down or gone). Whatever it wrote before is still
            // queued for us: the connection is closed once reading it ends, not here.
            c.outbox.clear();
            c.reports = 0;
            c.deaf = true;
        }
    }
}

void SocketDockServer::Deliver() {
    const Clock::Duration now = dock_.clock().now();
    while (!pending_.empty() && pending_.front().ready_at <= now) {
        Broadcast(pending_.front().report);
        pending_.pop_front();
    }
}

void SocketDockServer::Run() {
    // Wake when an answer falls due, not up to the default 50 us later, every exchange.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::vector<pollfd> fds;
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
        Deliver();
        std::erase_if(connections_list_, [](const Connection& c) { return c.fd < 0; });
        connections_ = connections_list_.size();

        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});  // -1 while unplugged: poll skips it
        for (const auto& c : connections_list_)
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.outbox.empty() ? 0 : POLLOUT)), 0});

        // Wake for the next answer that falls due and for a dock that comes back from a reset,
        // to the microsecond: a real-time dock answers when a real one would, not a
        // millisecond later.
        std::optional<Clock::Duration> wait;
        const Clock::Duration now = dock_.clock().now();
        auto consider = [&](Clock::Duration at) {
            const Clock::Duration d = std::clamp<Clock::Duration>(at - now, Clock::Duration::zero(),
                                                                  std::chrono::seconds(60));
            wait = wait ? std::min(*wait, d) : d;
        };
        if (!pending_.empty())
            consider(pending_.front().ready_at);
        if (const auto back = dock_.ReturnsAt())
            consider(*back);
        timespec timeout{};
        if (wait) {
            timeout.tv_sec = static_cast<time_t>(
                std::chrono::duration_cast<std::chrono::seconds>(*wait).count());
            timeout.tv_nsec = static_cast<long>((*wait % std::chrono::seconds(1)).count());
        }

        if (::ppoll(fds.data(), fds.size(), wait ? &timeout : nullptr, nullptr) < 0 &&
            errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        if (fds[1].revents & POLLIN)
            AcceptAll();

        // Requests from every connection that has some, in the order the connections came.
        const std::size_t count = std::min(connections_list_.size(), fds.size() - 2);
        bool changed = false;
        for (std::size_t i = 0; i < count && !changed; ++i) {
            const short revents = fds[i + 2].revents;
            if (revents & POLLOUT)
                Flush(connections_list_[i]);
            if (!(revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            for (;;) {
                Connection& c = connections_list_[i];
                if (c.fd < 0)
                    break;
                std::uint8_t packet[kReportSize];
                const ssize_t n = ::recv(c.fd, packet, sizeof packet, MSG_DONTWAIT | MSG_TRUNC);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                // A client that closes while answers wait unread for it leaves a reset, which
                // the next read reports ahead of the requests it wrote before closing: those
                // still count, so reading goes on until the end of the connection.
                if (n < 0 && errno == ECONNRESET && !c.reset_seen) {
                    c.reset_seen = true;
                    continue;
                }
                if (n <= 0) {
                    ::close(c.fd);
                    c.fd = -1;
                    break;
                }
                if (static_cast<std::size_t>(n) > kReportSize)
                    continue;  // not a report: dropped
                if (n == 1 && packet[0] == kMarker) {
                    c.outbox.push_back(Connection::Out{{}, true});
                    Flush(c);
                    continue;
                }
                // Connections made before this request get its answer too.
                AcceptAll();
                const Dock::Outcome out = dock_.ReceiveOverBus(packet, static_cast<std::size_t>(n));
                QueueAnswers(out, pending_);
                Deliver();
                if (out.gone) {
                    changed = true;
                    break;
                }
            }
        }
    }
}

}  // namespace velkor::sim
