#pragma once
// Stand-ins that the window tests of every toolkit and of the logic share: a backend that
// refuses to open docks while told to, a worn flash cell, and a process that may write no file.
#include <cstdint>
#include <string>
#include <vector>

#include "velkor/hid_backend.hpp"
#include "velkor/sim/fault.hpp"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace velkor::app::testing {

// Lists the inner backend's docks and opens them as it does while allowed; otherwise refuses
// every open with the error given (PermissionDenied: as the kernel does for a node without
// access).
class GateBackend : public HidBackend {
public:
    explicit GateBackend(HidBackend& inner, OpenError refusal = OpenError::Other)
        : inner_(inner), refusal_(refusal) {}
    std::vector<HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
    HidHandle Open(const std::string& path, OpenError* error) override {
        if (!allowed) {
            if (error != nullptr)
                *error = refusal_;
            return kInvalidHidHandle;
        }
        return inner_.Open(path, error);
    }
    void Close(HidHandle h) override { inner_.Close(h); }
    IoStatus Write(HidHandle h, const std::uint8_t* d, std::size_t n, int t) override {
        return inner_.Write(h, d, n, t);
    }
    IoStatus Read(HidHandle h, std::uint8_t* d, std::size_t n, int t) override {
        return inner_.Read(h, d, n, t);
    }
    bool allowed = false;

private:
    HidBackend& inner_;
    OpenError refusal_;
};

// A worn cell at the first byte from `from` on that the image programs: a bit the image
// clears there stays at 1 however often it is written, and the flash says nothing.
inline sim::Fault WornCell(const std::vector<std::uint8_t>& image, std::uint32_t from) {
    sim::Fault worn;
    worn.kind = sim::Fault::Kind::StuckBit;
    worn.address = from;
    while (image[worn.address] == 0xFF)
        ++worn.address;
    while (image[worn.address] & (1u << worn.value))
        ++worn.value;
    return worn;
}

#ifndef _WIN32
// While it lives no file of this process can grow: every write to config.ini is refused, for
// root as for anyone; reading is not affected.
class NoFileWrites {
public:
    NoFileWrites() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = old_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileWrites() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    NoFileWrites(const NoFileWrites&) = delete;
    NoFileWrites& operator=(const NoFileWrites&) = delete;

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};
#endif

}  // namespace velkor::app::testing
