#pragma once
// One request and its response: two fresh zeroed 64-byte buffers, write then read with bounded
// attempts and time-outs. Every command makes its own and releases it on every path.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "velkor/hid_backend.hpp"

namespace velkor {

inline constexpr int kWriteAttempts = 3;
inline constexpr int kWriteTimeoutMs = 1000;
inline constexpr int kReadAttempts = 3;
inline constexpr int kReadTimeoutMs = 3000;

struct ReportBuffer {
    std::int32_t size = 0;
    std::unique_ptr<std::uint8_t[]> data;
};

class ReportChannel {
public:
    explicit ReportChannel(HidBackend& backend);  // Allocate(64, 64)
    ~ReportChannel();                             // Release()
    ReportChannel(const ReportChannel&) = delete;
    ReportChannel& operator=(const ReportChannel&) = delete;

    void Allocate(std::size_t outputSize, std::size_t inputSize);
    // A closed or invalid handle fails at once; an error other than a time-out uses up the
    // attempts without waiting.
    bool WriteReport(HidHandle handle, int attempts, int timeoutMs);
    bool ReadReport(HidHandle handle, int attempts, int timeoutMs);
    void Release();

    // The output buffer (request) and the input buffer (response); null after Release.
    std::uint8_t* Out();
    const std::uint8_t* In() const;
    std::uint8_t* InMutable();

private:
    HidBackend& backend_;
    std::unique_ptr<ReportBuffer> out_;
    std::unique_ptr<ReportBuffer> in_;
};

}  // namespace velkor
