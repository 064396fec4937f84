#pragma once
// Arrivals and removals of the simulator's virtual docks: a thread watches the simulator's
// folder (change notifications, and a look every half second in case one is missed) and tells
// the window with a posted message; the window takes the events and runs each through its own
// window procedure as a WM_DEVICECHANGE of the HID interface class.
#include <windows.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velkor {
class Clock;
}

namespace velkor::app {

struct DockEvent {
    bool arrival = false;
    std::string path;  // as the simulator's backend lists it
};

class VirtualDockWatcher {
public:
    // Docks present now count as known: the start sequence finds them itself.
    VirtualDockWatcher(Clock& clock, std::string folder, HWND window, UINT message);
    ~VirtualDockWatcher();
    VirtualDockWatcher(const VirtualDockWatcher&) = delete;
    VirtualDockWatcher& operator=(const VirtualDockWatcher&) = delete;

    std::vector<DockEvent> TakeEvents();

private:
    std::set<std::string> List() const;
    void Run();

    Clock& clock_;
    std::string folder_;
    HWND window_;
    UINT message_;
    HANDLE stop_ = nullptr;
    std::set<std::string> known_;
    std::mutex mutex_;
    std::vector<DockEvent> events_;
    std::thread thread_;
};

}  // namespace velkor::app
