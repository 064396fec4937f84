// Several monitors behind one descriptor: an epoll set that is readable when any of them is.
#include <sys/epoll.h>
#include <unistd.h>

#include "velkor/monitor/device_monitor.hpp"

namespace velkor {
namespace {

class CombinedMonitor final : public DeviceMonitor {
public:
    CombinedMonitor(int epollFd, std::vector<std::unique_ptr<DeviceMonitor>> parts)
        : fd_(epollFd), parts_(std::move(parts)) {}
    ~CombinedMonitor() override { ::close(fd_); }
    CombinedMonitor(const CombinedMonitor&) = delete;
    CombinedMonitor& operator=(const CombinedMonitor&) = delete;

    int fd() const override { return fd_; }

    std::vector<DeviceEvent> ReadEvents() override {
        // Every part drains its own descriptor; the set is readable again only when one is.
        std::vector<DeviceEvent> events;
        for (auto& part : parts_) {
            std::vector<DeviceEvent> more = part->ReadEvents();
            events.insert(events.end(), more.begin(), more.end());
        }
        return events;
    }

private:
    int fd_;
    std::vector<std::unique_ptr<DeviceMonitor>> parts_;
};

}  // namespace

std::unique_ptr<DeviceMonitor> MakeCombinedMonitor(
    std::vector<std::unique_ptr<DeviceMonitor>> parts) {
    std::vector<std::unique_ptr<DeviceMonitor>> kept;
    for (auto& p : parts)
        if (p)
            kept.push_back(std::move(p));
    if (kept.empty())
        return nullptr;
    if (kept.size() == 1)
        return std::move(kept.front());
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return nullptr;
    for (auto& p : kept) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = p->fd();
        ::epoll_ctl(fd, EPOLL_CTL_ADD, p->fd(), &ev);
    }
    return std::make_unique<CombinedMonitor>(fd, std::move(kept));
}

}  // namespace velkor
