#pragma once
// A HidBackend that reaches virtual docks offered by velkor-dock-sim: every `*.sock` file in
// the simulator's private folder is a dock, every open handle one connection to it.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velkor/clock.hpp"
#include "velkor/hid_backend.hpp"
#include "velkor/sim/private_dir.hpp"

namespace velkor::hid {

class SocketBackend : public HidBackend {
public:
    static constexpr std::size_t kQueueDepth = 64;

    // Read time-outs are real waits; a time-out is also charged to a virtual clock.
    explicit SocketBackend(Clock& clock, std::string dir = sim::DefaultSimulatorDir());
    ~SocketBackend() override;

    const std::string& dir() const { return dir_; }

    // The docks' sockets in name order; nothing when the folder is missing or not private. A
    // dock's serial number is the line of NAME.serial beside its socket, when there is one.
    std::vector<HidDeviceInfo> Enumerate() override;
    HidHandle Open(const std::string& path, OpenError* error = nullptr) override;
    void Close(HidHandle handle) override;
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override;
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override;

private:
    struct Connection {
        int fd = -1;
        bool dead = false;
        std::deque<Report> queue;  // received, not yet read: the newest 64
    };
    std::shared_ptr<Connection> Find(HidHandle handle);
    // Takes what already arrived; returns how many reports that was. A marker ends *marker.
    static std::size_t Drain(Connection& c, bool* marker = nullptr);
    // Asks the server for everything it still holds for this connection, so the queue ends up
    // with the newest 64.
    static void CatchUp(Connection& c);

    Clock& clock_;
    std::string dir_;
    std::mutex mutex_;
    std::map<HidHandle, std::shared_ptr<Connection>> handles_;
    HidHandle next_handle_ = 1;
};

}  // namespace velkor::hid
