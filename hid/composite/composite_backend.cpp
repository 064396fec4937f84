/*
 * Joins several HID backends into one. Enumeration concatenates their lists and records which
 * backend listed each path; Open uses that record to choose whom to ask, then wraps the backend's
 * handle in a number of its own, which Write, Read and Close translate back. The mutex covers the
 * tables and is released before a backend is called, so a slow transfer on one dock does not hold
 * up the rest.
 */
#include "velkor/hid/composite_backend.hpp"

namespace velkor::hid {
namespace {

// Which failure says most to the user: a dock they may not open beats a vague failure, which
// beats "not here".
int Weight(OpenError e) {
    switch (e) {
    case OpenError::PermissionDenied:
        return 3;
    case OpenError::Other:
        return 2;
    case OpenError::NotFound:
        return 1;
    case OpenError::None:
        break;
    }
    return 0;
}

}  // namespace

void CompositeBackend::Add(HidBackend& backend) {
    std::lock_guard<std::mutex> lock(mutex_);
    backends_.push_back(&backend);
}

std::vector<HidDeviceInfo> CompositeBackend::Enumerate() {
    return TryEnumerate().value_or(std::vector<HidDeviceInfo>{});
}

std::optional<std::vector<HidDeviceInfo>> CompositeBackend::TryEnumerate() {
    std::vector<HidBackend*> backends;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        backends = backends_;
    }
    std::vector<HidDeviceInfo> all;
    std::map<std::string, std::size_t> listed;
    bool any = false;
    for (std::size_t i = 0; i < backends.size(); ++i) {
        auto list = backends[i]->TryEnumerate();
        // A backend that cannot list is skipped and the others still count; its paths then drop
        // out of the record, so Open offers them to every backend.
        if (!list)
            continue;
        any = true;
        for (HidDeviceInfo& info : *list) {
            // emplace keeps the first entry, so a path listed by two backends belongs to the one
            // added earlier.
            listed.emplace(info.path, i);
            all.push_back(std::move(info));
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    listed_ = std::move(listed);
    // With no backends added the result is an empty list, not a failure.
    if (!any && !backends_.empty())
        return std::nullopt;
    return all;
}

int CompositeBackend::BackendOf(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = listed_.find(path);
    return it == listed_.end() ? -1 : static_cast<int>(it->second);
}

HidHandle CompositeBackend::Open(const std::string& path, OpenError* error) {
    std::vector<HidBackend*> order;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = listed_.find(path);
        // The stored index stays valid because backends are only ever appended.
        if (it != listed_.end())
            order.push_back(backends_[it->second]);
        else
            order = backends_;
    }
    OpenError worst = OpenError::NotFound;
    for (HidBackend* backend : order) {
        OpenError e = OpenError::None;
        const HidHandle inner = backend->Open(path, &e);
        if (IsValidHandle(inner)) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Backends number their handles independently, so two may return the same value; this
            // counter keeps the outer ones distinct.
            const HidHandle handle = next_handle_++;
            handles_[handle] = Route{backend, inner};
            if (error)
                *error = OpenError::None;
            return handle;
        }
        // A failure without a reason counts as Other. For example NotFound, PermissionDenied and
        // Other weigh 1, 3 and 2, so PermissionDenied is reported.
        if (e == OpenError::None)
            e = OpenError::Other;
        if (Weight(e) > Weight(worst))
            worst = e;
    }
    if (error)
        *error = worst;
    return kInvalidHidHandle;
}

bool CompositeBackend::Lookup(HidHandle handle, Route& route) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return false;
    route = it->second;
    return true;
}

void CompositeBackend::Close(HidHandle handle) {
    Route route;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Finding and erasing under one lock means a second Close of the same handle finds nothing
        // and the backend is asked once.
        auto it = handles_.find(handle);
        if (it == handles_.end())
            return;
        route = it->second;
        handles_.erase(it);
    }
    route.backend->Close(route.inner);
}

IoStatus CompositeBackend::Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                                 int timeout_ms) {
    Route route;
    if (!Lookup(handle, route))
        return IoStatus::Error;
    return route.backend->Write(route.inner, data, len, timeout_ms);
}

IoStatus CompositeBackend::Read(HidHandle handle, std::uint8_t* data, std::size_t len,
                                int timeout_ms) {
    Route route;
    if (!Lookup(handle, route))
        return IoStatus::Error;
    return route.backend->Read(route.inner, data, len, timeout_ms);
}

}  // namespace velkor::hid
