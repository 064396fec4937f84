#pragma once
// Several backends seen as one: real docks first, then virtual ones when asked for. Interfaces
// are listed in the order of the backends; each handle goes back to the backend that opened it.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkor/hid_backend.hpp"

namespace velkor::hid {

class CompositeBackend : public HidBackend {
public:
    // The backend is borrowed and must outlive this one.
    void Add(HidBackend& backend);

    std::vector<HidDeviceInfo> Enumerate() override;
    // Nothing only when no backend could list its interfaces.
    std::optional<std::vector<HidDeviceInfo>> TryEnumerate() override;
    // A path from the last enumeration goes to the backend that listed it; any other path is
    // offered to each backend in turn. On failure the most telling reason is reported.
    HidHandle Open(const std::string& path, OpenError* error = nullptr) override;
    void Close(HidHandle handle) override;
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override;
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override;

    // Which backend (index in the order added) listed or opened a path; -1 when none.
    int BackendOf(const std::string& path);

private:
    struct Route {
        HidBackend* backend = nullptr;
        HidHandle inner = kInvalidHidHandle;
    };
    bool Lookup(HidHandle handle, Route& route);

    std::mutex mutex_;
    std::vector<HidBackend*> backends_;
    std::map<std::string, std::size_t> listed_;  // path -> backend index, last enumeration
    std::map<HidHandle, Route> handles_;
    HidHandle next_handle_ = 1;
};

}  // namespace velkor::hid
