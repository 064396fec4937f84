#pragma once
// A scripted HID backend for the device link's tests: it records every call, answers each
// request through a table the test sets (by default an echo of the request) and can stay
// silent, refuse opens or behave as an unplugged dock. Time-outs are charged to the clock.
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velkor/clock.hpp"
#include "velkor/hid_backend.hpp"

namespace velkor::testing {

class FakeBackend : public HidBackend {
public:
    struct Call {
        enum Kind { Open, Close, Write, Read } kind;
        HidHandle handle;
        int timeout_ms;
    };
    // Returns the answer to a request, or nothing for a dock that stays silent.
    using Responder = std::function<std::optional<Report>(const Report& request)>;

    explicit FakeBackend(Clock& clock) : clock_(clock) {}

    // --- script ---
    std::vector<HidDeviceInfo> devices;
    bool enumerate_fails = false;
    Responder respond = [](const Report& r) { return std::optional<Report>(r); };
    bool gone = false;                                 // writes and reads fail at once
    std::function<bool(const Report&)> fail_write_if;  // this request's write fails at once
    int refuse_open_from = -1;  // the n-th Open (0-based) and later ones fail
    OpenError refuse_reason = OpenError::Other;

    // --- record ---
    std::vector<Call> calls;
    std::vector<Report> requests;

    std::vector<HidDeviceInfo> Enumerate() override { return devices; }
    std::optional<std::vector<HidDeviceInfo>> TryEnumerate() override {
        if (enumerate_fails)
            return std::nullopt;
        return devices;
    }

    HidHandle Open(const std::string& path, OpenError* error) override {
        calls.push_back({Call::Open, 0, 0});
        const int n = opens_++;
        if (refuse_open_from >= 0 && n >= refuse_open_from) {
            if (error)
                *error = refuse_reason;
            return kInvalidHidHandle;
        }
        (void)path;
        if (error)
            *error = OpenError::None;
        return next_handle_++;
    }

    void Close(HidHandle handle) override { calls.push_back({Call::Close, handle, 0}); }

    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override {
        calls.push_back({Call::Write, handle, timeout_ms});
        if (gone)
            return IoStatus::Error;
        Report request{};
        std::memcpy(request.data(), data, std::min(len, request.size()));
        if (fail_write_if && fail_write_if(request))
            return IoStatus::Error;
        requests.push_back(request);
        if (auto answer = respond(request))
            pending_.push_back(*answer);
        return IoStatus::Ok;
    }

    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override {
        calls.push_back({Call::Read, handle, timeout_ms});
        if (gone)
            return IoStatus::Error;
        if (pending_.empty()) {
            clock_.sleep_ms(timeout_ms);
            return IoStatus::Timeout;
        }
        std::memcpy(data, pending_.front().data(), std::min(len, pending_.front().size()));
        pending_.pop_front();
        return IoStatus::Ok;
    }

    int Count(Call::Kind kind) const {
        int n = 0;
        for (const Call& c : calls)
            n += c.kind == kind;
        return n;
    }

private:
    Clock& clock_;
    std::deque<Report> pending_;
    HidHandle next_handle_ = 100;
    int opens_ = 0;
};

inline Report MakeReport(std::initializer_list<std::uint8_t> bytes) {
    Report r{};
    std::size_t i = 0;
    for (std::uint8_t b : bytes)
        r[i++] = b;
    return r;
}

}  // namespace velkor::testing
