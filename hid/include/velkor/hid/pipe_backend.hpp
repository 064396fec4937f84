#pragma once
// Windows: a HidBackend that reaches the virtual docks of velkor-dock-sim over named pipes
// (velkor/sim/pipe_transport.hpp). Every "*.pipe" listing file in the simulator's folder is a
// dock, every open handle one connection to its pipe.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velkor/clock.hpp"
#include "velkor/hid_backend.hpp"
#include "velkor/sim/pipe_transport.hpp"

namespace velkor::hid {

class PipeBackend : public HidBackend {
public:
    static constexpr std::size_t kQueueDepth = 64;

    // Read time-outs are real waits; a time-out is also charged to a virtual clock.
    explicit PipeBackend(Clock& clock, std::string dir = sim::DefaultSimulatorDir());
    ~PipeBackend() override;
    PipeBackend(const PipeBackend&) = delete;
    PipeBackend& operator=(const PipeBackend&) = delete;

    const std::string& dir() const { return dir_; }

    // The listed docks in name order; nothing when the folder is missing.
    std::vector<HidDeviceInfo> Enumerate() override;
    HidHandle Open(const std::string& path, OpenError* error = nullptr) override;
    void Close(HidHandle handle) override;
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override;
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override;

private:
    struct Connection {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        bool dead = false;
        bool caught_up = false;    // the server's catch-up marker came back
        std::deque<Report> queue;  // received, not yet read: the newest 64
    };
    std::shared_ptr<Connection> Find(HidHandle handle);
    // Takes the answers that already arrived.
    static void Drain(Connection& c);
    // One message within timeout_ms: true when one came (queued), false on time-out or loss.
    static bool Receive(Connection& c, DWORD timeout_ms);
    static void Keep(Connection& c, const std::uint8_t* data, DWORD size);
    // Sends the catch-up marker and waits for it to come back: false when it does not.
    static bool CatchUp(Connection& c);

    Clock& clock_;
    std::string dir_;
    std::mutex mutex_;
    std::map<HidHandle, std::shared_ptr<Connection>> handles_;
    HidHandle next_handle_ = 1;
};

}  // namespace velkor::hid
#endif
