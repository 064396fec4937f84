/*
 * Finds docks that come and go by comparing successive listings of the simulator's folder. The
 * constructor takes the first listing and starts the thread; each later difference is queued under
 * the mutex and announced by a posted message, upon which the window calls TakeEvents. A
 * notification only wakes the thread early: what changed is always worked out from the listings.
 */
#include "virtual_dock_watcher.hpp"

#include <utility>

#include "controls.hpp"
#include "velkor/build_config.hpp"
#include "velkor/hid/pipe_backend.hpp"

namespace velkor::app {
namespace {

constexpr DWORD kLookAgainMs = 500;

}  // namespace

VirtualDockWatcher::VirtualDockWatcher(Clock& clock, std::string folder, HWND window, UINT message)
    : clock_(clock), folder_(std::move(folder)), window_(window), message_(message) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Filled before the thread starts; from then on only Run touches it, so it needs no lock.
    known_ = List();
    thread_ = std::thread([this] { Run(); });
}

VirtualDockWatcher::~VirtualDockWatcher() {
    // Signal, join, then close: Run waits on this handle until it has left its loop.
    SetEvent(stop_);
    if (thread_.joinable())
        thread_.join();
    CloseHandle(stop_);
}

std::set<std::string> VirtualDockWatcher::List() const {
    std::set<std::string> paths;
    hid::PipeBackend lister(clock_, folder_);
    for (const HidDeviceInfo& d : lister.Enumerate())
        if (d.path.find(kMatchText) != std::string::npos)
            paths.insert(d.path);
    return paths;
}

std::vector<DockEvent> VirtualDockWatcher::TakeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties the queue in the same step, so a later message whose events were already taken
    // yields an empty vector.
    return std::exchange(events_, {});
}

void VirtualDockWatcher::Run() {
    HANDLE change = FindFirstChangeNotificationW(Utf8ToWide(folder_).c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME);
    for (;;) {
        HANDLE waits[2] = {stop_, change};
        // Without a change handle only the stop event is waited on, and the timeout alone drives
        // the listings.
        const DWORD count = change == INVALID_HANDLE_VALUE ? 1 : 2;
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, kLookAgainMs);
        if (woke == WAIT_OBJECT_0)
            break;
        // Re-armed before listing, so a change made during the listing wakes the next wait.
        if (woke == WAIT_OBJECT_0 + 1)
            FindNextChangeNotification(change);
        const std::set<std::string> now = List();
        std::vector<DockEvent> news;
        // With A and B known and B and C listed now, this queues the removal of A, then the
        // arrival of C.
        for (const std::string& p : known_)
            if (now.count(p) == 0)
                news.push_back({false, p});
        for (const std::string& p : now)
            if (known_.count(p) == 0)
                news.push_back({true, p});
        known_ = now;
        if (news.empty())
            continue;
        {
            // The lock ends before the message is posted, and the events are already queued when
            // the window handles it.
            std::lock_guard<std::mutex> lock(mutex_);
            for (DockEvent& e : news)
                events_.push_back(std::move(e));
        }
        PostMessageW(window_, message_, 0, 0);
    }
    if (change != INVALID_HANDLE_VALUE)
        FindCloseChangeNotification(change);
}

}  // namespace velkor::app
