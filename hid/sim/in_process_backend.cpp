/*
 * Serves the HID backend calls from simulated docks held in memory. Calls that may meet a change
 * in a dock take mutex_, let SyncLocked compare the docks with the last look and collect events,
 * then pass these to Notify once the lock is released. A handle is tied to a path and to the
 * dock's generation when it was opened. Write hands a report to the dock and queues its answers on
 * the open handles; Read takes them from its own handle's queue when they fall due on clock_.
 */
#include "velkor/hid/in_process_backend.hpp"

#include <algorithm>

#include "velkor/build_config.hpp"

namespace velkor::hid {

std::string VirtualDockPath(const std::string& name) {
    return std::string(kMatchText) + "#" + name;
}

// A name already in use replaces its entry. The new one starts as not present, so SyncLocked
// reports an arrival at once if the dock is plugged in and nothing if it is not.
std::string InProcessBackend::AddDock(std::shared_ptr<sim::Dock> dock, const std::string& name) {
    const std::string path = VirtualDockPath(name);
    Events events;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(docks_, [&](const Entry& e) { return e.path == path; });
        docks_.push_back(Entry{path, std::move(dock), false, 0});
        // Read through the entry because dock has just been moved from.
        docks_.back().generation = docks_.back().dock->Generation();
        SyncLocked(events);
    }
    Notify(events);
    return path;
}

std::shared_ptr<sim::Dock> InProcessBackend::AddDock(const std::string& name,
                                                     sim::DockSettings settings) {
    auto dock = std::make_shared<sim::Dock>(clock_, std::move(settings));
    AddDock(dock, name);
    return dock;
}

// Handles open on the path stay in handles_, but AliveLocked no longer finds their dock, so Read
// and Write give Error until they are closed.
void InProcessBackend::RemoveDock(const std::string& path) {
    Events events;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(docks_.begin(), docks_.end(),
                               [&](const Entry& e) { return e.path == path; });
        if (it == docks_.end())
            return;
        if (it->present)
            events.emplace_back(path, false);
        docks_.erase(it);
    }
    Notify(events);
}

std::shared_ptr<sim::Dock> InProcessBackend::FindDock(const std::string& path) {
    std::lock_guard lock(mutex_);
    Entry* e = FindLocked(path);
    return e ? e->dock : nullptr;
}

void InProcessBackend::Plug(const std::string& path) {
    Events events;
    {
        std::lock_guard lock(mutex_);
        if (Entry* e = FindLocked(path))
            e->dock->Plug();
        SyncLocked(events);
    }
    Notify(events);
}

void InProcessBackend::Unplug(const std::string& path) {
    Events events;
    {
        std::lock_guard lock(mutex_);
        if (Entry* e = FindLocked(path))
            e->dock->Unplug();
        SyncLocked(events);
    }
    // Wakes a Read blocked in wait_for, which then finds its handle dead and returns Error instead
    // of sitting out its time-out.
    arrived_.notify_all();
    Notify(events);
}

// Docks already present are not announced to a new observer; Enumerate lists them.
int InProcessBackend::AddObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_[next_observer_] = std::move(observer);
    return next_observer_++;
}

void InProcessBackend::RemoveObserver(int id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

// Picks up changes made directly on a dock through its shared_ptr, which raise no event by
// themselves.
void InProcessBackend::Poll() {
    Events events;
    {
        std::lock_guard lock(mutex_);
        SyncLocked(events);
    }
    Notify(events);
}

// The pointer holds only while mutex_ is held and docks_ is not changed.
InProcessBackend::Entry* InProcessBackend::FindLocked(const std::string& path) {
    for (auto& e : docks_) {
        if (e.path == path)
            return &e;
    }
    return nullptr;
}

void InProcessBackend::SyncLocked(Events& events) {
    for (auto& e : docks_) {
        const bool present = e.dock->Present();
        const std::uint64_t generation = e.dock->Generation();
        // A dock that left and came back between two looks is reported as both.
        if (e.present && (!present || generation != e.generation))
            events.emplace_back(e.path, false);
        // Tested after the removal so that observers hear them in that order: present at
        // generation 4, then seen at 5, gives false, then true.
        if (present && (!e.present || generation != e.generation))
            events.emplace_back(e.path, true);
        // Remembering what was seen means a change is reported once, by whichever call meets it
        // first.
        e.present = present;
        e.generation = generation;
    }
}

// Must be called without mutex_, which it takes to copy the list. Observers run unlocked, so they
// may call the backend or remove themselves without disturbing the loop.
void InProcessBackend::Notify(const Events& events) {
    if (events.empty())
        return;
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, o] : observers_)
            observers.push_back(o);
    }
    for (const auto& [path, arrived] : events) {
        for (const auto& o : observers)
            o(path, arrived);
    }
}

// Asks the dock itself, not the entry's last look. After a replug the generation differs, so an
// old handle stays dead and the path must be opened again.
bool InProcessBackend::AliveLocked(const Connection& c) {
    const Entry* e = FindLocked(c.path);
    return e && e->dock->Present() && e->dock->Generation() == c.generation;
}

std::vector<HidDeviceInfo> InProcessBackend::Enumerate() {
    Events events;
    std::vector<HidDeviceInfo> list;
    {
        std::lock_guard lock(mutex_);
        SyncLocked(events);
        for (const auto& e : docks_) {
            if (e.present)
                list.push_back(HidDeviceInfo{e.path, kBridgeVendorId, kBridgeProductId, {}, {}});
        }
    }
    Notify(events);
    return list;
}

HidHandle InProcessBackend::Open(const std::string& path, OpenError* error) {
    Events events;
    HidHandle handle = kInvalidHidHandle;
    {
        std::lock_guard lock(mutex_);
        SyncLocked(events);
        Entry* e = FindLocked(path);
        if (e && e->present) {
            handle = next_handle_++;
            // The queue starts empty: answers to earlier writes are not seen by a new handle.
            handles_[handle] = Connection{path, e->generation, {}};
        }
    }
    Notify(events);
    if (error)
        *error = handle == kInvalidHidHandle ? OpenError::NotFound : OpenError::None;
    return handle;
}

void InProcessBackend::Close(HidHandle handle) {
    std::lock_guard lock(mutex_);
    handles_.erase(handle);
}

// A null, empty or over-long report, or a dead handle, gives Error and never reaches the dock. The
// time-out is ignored.
IoStatus InProcessBackend::Write(HidHandle handle, const std::uint8_t* data, std::size_t len, int) {
    Events events;
    IoStatus status = IoStatus::Error;
    {
        std::lock_guard lock(mutex_);
        SyncLocked(events);
        auto it = handles_.find(handle);
        if (it != handles_.end() && AliveLocked(it->second) && data && len > 0 &&
            len <= kReportSize) {
            const std::string path = it->second.path;
            const std::uint64_t generation = it->second.generation;
            sim::Dock& dock = *FindLocked(path)->dock;
            clock_.advance(dock.settings().usb_out);
            const sim::Dock::Outcome outcome = dock.Receive(data, len);
            std::vector<sim::Dock::Delivery> answers;
            if (outcome.answer)
                answers.push_back(*outcome.answer);
            answers.insert(answers.end(), outcome.more.begin(), outcome.more.end());
            for (const auto& answer : answers) {
                // Each handle open on this plugging-in gets its own copy, not just the writer's.
                for (auto& [h, c] : handles_) {
                    if (c.path != path || c.generation != generation)
                        continue;
                    c.queue.push_back(Queued{answer.report, answer.ready_at});
                    // A handle that is not read loses its oldest reports first.
                    while (c.queue.size() > kQueueDepth)
                        c.queue.pop_front();
                }
            }
            // Replaces a report still queued, found by its ready_at; one already read stays as it
            // was.
            if (outcome.revised) {
                for (auto& [h, c] : handles_) {
                    for (auto& q : c.queue) {
                        if (c.path == path && q.ready_at == outcome.revised->ready_at)
                            q.report = outcome.revised->report;
                    }
                }
            }
            // Receive may have changed the dock's presence, so this call reports that too.
            SyncLocked(events);
            status = IoStatus::Ok;  // the report left the host even if the dock then vanished
        }
    }
    arrived_.notify_all();
    Notify(events);
    return status;
}

// A negative time-out counts as 0, which still returns a report that is ready. A short buffer gets
// the start of the report and the rest is lost.
IoStatus InProcessBackend::Read(HidHandle handle, std::uint8_t* data, std::size_t len,
                                int timeout_ms) {
    Events events;
    IoStatus status = IoStatus::Error;
    {
        std::unique_lock lock(mutex_);
        SyncLocked(events);
        const Clock::Duration deadline =
            clock_.now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        for (;;) {
            // Looked up afresh each round, since another thread may close the handle or unplug the
            // dock while wait_for has the lock released.
            auto it = handles_.find(handle);
            if (it == handles_.end() || !AliveLocked(it->second)) {
                status = IoStatus::Error;
                break;
            }
            auto& queue = it->second.queue;
            const Clock::Duration now = clock_.now();
            if (!queue.empty() && queue.front().ready_at <= now) {
                if (data)
                    std::copy_n(queue.front().report.begin(), std::min(len, kReportSize), data);
                queue.pop_front();
                status = IoStatus::Ok;
                break;
            }
            // With a 100 ms time-out, a front report ready in 30 ms is due; one ready in 150 ms is
            // not, and stays queued for a later Read.
            const bool due = !queue.empty() && queue.front().ready_at <= deadline;
            if (clock_.mode() != Clock::Mode::Real) {
                // Simulated time: move straight to the answer, or charge the whole time-out.
                if (due) {
                    clock_.sleep_for(queue.front().ready_at - now);
                    continue;
                }
                clock_.sleep_for(deadline - now);
                status = IoStatus::Timeout;
                break;
            }
            if (now >= deadline) {
                status = IoStatus::Timeout;
                break;
            }
            const Clock::Duration wake = due ? queue.front().ready_at : deadline;
            // An early wake does no harm: the loop checks everything again against the same
            // deadline.
            arrived_.wait_for(lock, wake - now);
        }
    }
    Notify(events);
    return status;
}

}  // namespace velkor::hid
