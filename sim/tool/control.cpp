/*
 * Carries control commands over a Unix stream socket, from both ends. Start binds and listens,
 * then leaves the socket to one thread, which takes clients one after another: it reads a line,
 * sends the answer and closes the connection, and that close marks the end of the reply. Stop
 * clears the shared running flag, writes to a pipe that the thread polls beside the socket, and
 * joins the thread before closing the descriptors it uses. The client checks the folder and the
 * peer's user before it sends anything, then reads until the close.
 */
#include "control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "velkor/sim/private_dir.hpp"

namespace velkor::sim::tool {

namespace {

bool SendAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. With MSG_NOSIGNAL a peer that has
        // gone gives an error here instead of a SIGPIPE, which by default would end the process.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void SetTimeouts(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::string ControlSocketPath(const std::string& dir, const std::string& name) {
    return dir + "/" + name + ".ctl";
}

ControlServer::ControlServer(Dock& dock, DockServer& server, std::string path,
                             std::function<std::string()> state)
    : dock_(dock), server_(server), path_(std::move(path)), state_(std::move(state)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(std::string* error) {
    sockaddr_un addr{};
    if (!UnixSocketAddress(path_, addr)) {
        *error = path_ + ": path too long for a socket";
        return false;
    }
    ::unlink(path_.c_str());  // the dock's socket was taken first, so this one is ours
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = path_ + ": " + std::strerror(errno);
        // Closes whatever was opened before the failing call; running_ is still false, so no
        // thread is joined. The error text is built first because the calls in Stop can change
        // errno.
        Stop();
        return false;
    }
    // Set before the thread starts, or Run could find it false and leave at once.
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ControlServer::Stop() {
    // The exchange lets only one call write and join, so the destructor may call Stop again after
    // an explicit Stop.
    if (running_.exchange(false)) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(wake_[1], &b, 1);
        thread_.join();
    }
    if (listen_fd_ >= 0) {
        ::unlink(path_.c_str());
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    for (int& fd : wake_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void ControlServer::Run() {
    while (running_) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // The wake byte is left unread: Stop clears running_ before writing it, so going back to
        // the loop test ends the thread.
        if (fds[0].revents & POLLIN)
            continue;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Serve(fd);
                ::close(fd);
            }
        }
    }
}

void ControlServer::Serve(int fd) {
    SetTimeouts(fd, 5);  // a client that stalls cannot hold the simulator for long
    std::string line;
    char c = 0;
    // Reading one byte at a time stops exactly at the line end. A close, a timeout or 256
    // characters end the line too, and what came so far is answered: "state" followed by a close
    // works without a newline.
    while (line.size() < 256 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    const std::string out = Answer(line);
    SendAll(fd, out.data(), out.size());
}

bool ControlRequest(const std::string& path, const std::string& command, std::string& payload,
                    std::string* error) {
    // The socket is only as trustworthy as its folder: in one that others can write, anyone may
    // have put a socket that answers what it likes.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent path and means the current folder.
    if (!CheckPrivateDir(folder.empty() ? "." : folder, error))
        return false;
    sockaddr_un addr{};
    if (!UnixSocketAddress(path, addr)) {
        *error = path + ": path too long for a socket";
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = path + ": no simulator answers (" + std::strerror(errno) + ")";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    // The kernel supplies these credentials, so the peer cannot choose what they say.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
        peer.uid != ::geteuid()) {
        *error = path + ": the simulator there belongs to another user";
        ::close(fd);
        return false;
    }
    SetTimeouts(fd, 30);
    const std::string line = command + "\n";
    std::string all;
    bool tooLong = false;
    if (SendAll(fd, line.data(), line.size())) {
        // The 30-second receive timeout starts anew with each recv, so a slow trickle would never
        // trip it; this deadline bounds the whole reply and is tested whenever data arrives.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (all.size() + static_cast<std::size_t>(n) > kControlReplyLimit ||
                std::chrono::steady_clock::now() > deadline) {
                tooLong = true;
                break;
            }
            all.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (tooLong) {
        *error = "the simulator's answer is longer than any it gives";
        return false;
    }
    return ParseControlReply(all, payload, error);
}

}  // namespace velkor::sim::tool
