#pragma once
// A HidBackend whose devices are virtual docks living in this process, for tests and
// benchmarks. Every open handle is a connection to its dock: an answer goes to the queue of
// every open handle of that dock (each keeps its newest 64); Read pops the caller's own queue.
//
// Time, on the docks' clock: a write charges the trip out (1 ms by default), an answer becomes
// readable at its ready time (the bridge's waits plus the trip in), and a Read that finds
// nothing in time charges its whole time-out and returns Timeout.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velkor/clock.hpp"
#include "velkor/hid_backend.hpp"
#include "velkor/sim/dock.hpp"

namespace velkor::hid {

// "vid_XXXX&pid_YYYY#name" with the build's match text.
std::string VirtualDockPath(const std::string& name);

class InProcessBackend : public HidBackend {
public:
    static constexpr std::size_t kQueueDepth = 64;

    explicit InProcessBackend(Clock& clock) : clock_(clock) {}

    // Hosts a dock under the path of `name`; returns the path. The dock must use this
    // backend's clock.
    std::string AddDock(std::shared_ptr<sim::Dock> dock, const std::string& name = "dock0");
    // Makes a dock with `settings` on this backend's clock and hosts it.
    std::shared_ptr<sim::Dock> AddDock(const std::string& name, sim::DockSettings settings);
    void RemoveDock(const std::string& path);
    std::shared_ptr<sim::Dock> FindDock(const std::string& path);

    void Plug(const std::string& path);
    void Unplug(const std::string& path);

    // Called with (path, true) when a dock arrives and (path, false) when it leaves, outside
    // the backend's lock. Returns an id for RemoveObserver.
    using Observer = std::function<void(const std::string& path, bool arrived)>;
    int AddObserver(Observer observer);
    void RemoveObserver(int id);

    // Notices docks that came back from a reset (their delay measured on the clock) and tells
    // the observers. Enumerate, Open, Read and Write call it too.
    void Poll();

    std::vector<HidDeviceInfo> Enumerate() override;
    HidHandle Open(const std::string& path, OpenError* error = nullptr) override;
    void Close(HidHandle handle) override;
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override;
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override;

    Clock& clock() { return clock_; }

private:
    struct Entry {
        std::string path;
        std::shared_ptr<sim::Dock> dock;
        bool present = false;  // as last told to the observers
        std::uint64_t generation = 0;
    };
    struct Queued {
        Report report{};
        Clock::Duration ready_at{};
    };
    struct Connection {
        std::string path;
        std::uint64_t generation = 0;
        std::deque<Queued> queue;
    };
    using Events = std::vector<std::pair<std::string, bool>>;

    Entry* FindLocked(const std::string& path);
    void SyncLocked(Events& events);
    void Notify(const Events& events);
    bool AliveLocked(const Connection& c);

    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable arrived_;  // a new answer was queued (real time waits)
    std::vector<Entry> docks_;
    std::map<HidHandle, Connection> handles_;
    HidHandle next_handle_ = 1;
    std::map<int, Observer> observers_;
    int next_observer_ = 1;
};

}  // namespace velkor::hid
