// inotify on the simulator's folder: a dock plugs in by creating its socket and unplugs by
// removing it. The simulator binds and listens under a hidden name and then renames the socket
// into place, so a socket is ready when it appears: events are reported as they come, and the
// window's thread never connects to anything to find out (a socket that never answers could
// hold it).
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "velkor/monitor/device_monitor.hpp"
#include "velkor/sim/private_dir.hpp"

namespace velkor {
namespace {

bool IsSocketName(const std::string& name) {
    static constexpr std::string_view kSuffix = ".sock";
    return name.size() > kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

class SocketFolderMonitor final : public DeviceMonitor {
public:
    SocketFolderMonitor(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
    ~SocketFolderMonitor() override { ::close(fd_); }
    SocketFolderMonitor(const SocketFolderMonitor&) = delete;
    SocketFolderMonitor& operator=(const SocketFolderMonitor&) = delete;

    int fd() const override { return fd_; }

    std::vector<DeviceEvent> ReadEvents() override {
        std::vector<DeviceEvent> events;
        alignas(inotify_event) std::array<char, 8192> buffer{};
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0)
                break;  // EAGAIN: drained
            std::size_t offset = 0;
            const auto total = static_cast<std::size_t>(n);
            while (offset + sizeof(inotify_event) <= total) {
                inotify_event header{};
                std::memcpy(&header, buffer.data() + offset, sizeof header);
                const std::size_t length = sizeof(inotify_event) + header.len;
                if (offset + length > total)
                    break;
                if (header.len > 0) {
                    const char* raw = buffer.data() + offset + sizeof(inotify_event);
                    std::string name(raw, ::strnlen(raw, header.len));
                    if (IsSocketName(name)) {
                        const bool arrival = (header.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
                        const bool removal = (header.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
                        if (arrival || removal) {
                            events.push_back(
                                {arrival ? DeviceEvent::Kind::Arrival : DeviceEvent::Kind::Removal,
                                 folder_ + "/" + name});
                        }
                    }
                }
                offset += length;
            }
        }
        return events;
    }

private:
    int fd_;
    std::string folder_;
};

}  // namespace

std::unique_ptr<DeviceMonitor> MakeSocketFolderMonitor(const std::string& folder,
                                                       std::string* error) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    // Sockets in a folder that others may write into could be anyone's.
    if (!sim::CheckPrivateDir(trimmed, error))
        return nullptr;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = std::string("inotify: ") + std::strerror(errno);
        return nullptr;
    }
    if (::inotify_add_watch(fd, folder.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        if (error)
            *error = folder + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketFolderMonitor>(fd, trimmed);
}

}  // namespace velkor
