/*
 * Exchanges HID reports through a backend, with one buffer for each direction and a limited number
 * of attempts per transfer. A caller fills the buffer behind Out before WriteReport, and reads In
 * after ReadReport succeeds. The channel owns both buffers, so Allocate and Release invalidate
 * pointers obtained earlier.
 */
#include "velkor/link/report_channel.hpp"

#include <cstring>

namespace velkor {

ReportChannel::ReportChannel(HidBackend& backend) : backend_(backend) {
    Allocate(kReportSize, kReportSize);
}

ReportChannel::~ReportChannel() { Release(); }

void ReportChannel::Allocate(std::size_t outputSize, std::size_t inputSize) {
    Release();
    auto make = [](std::size_t size) {
        auto buffer = std::make_unique<ReportBuffer>();
        buffer->size = static_cast<std::int32_t>(size);
        // Value-initialised: zero-filled like freshly committed pages.
        buffer->data = std::make_unique<std::uint8_t[]>(size);
        return buffer;
    };
    out_ = make(outputSize);
    in_ = make(inputSize);
}

// Sends the whole output buffer each time. With attempts at 0 or below nothing is sent and the
// result is false; 3 attempts that each time out at 100 ms take about 300 ms.
bool ReportChannel::WriteReport(HidHandle handle, int attempts, int timeoutMs) {
    if (!IsValidHandle(handle) || !out_ || !out_->data)
        return false;
    for (int i = 0; i < attempts; ++i) {
        // A time-out has been charged to the clock by the backend and the transfer cancelled;
        // an error costs nothing. Either way the next attempt follows.
        if (backend_.Write(handle, out_->data.get(), static_cast<std::size_t>(out_->size),
                           timeoutMs) == IoStatus::Ok)
            return true;
    }
    return false;
}

// The buffer is not cleared first, so after a failure it may still hold an earlier report.
bool ReportChannel::ReadReport(HidHandle handle, int attempts, int timeoutMs) {
    if (!IsValidHandle(handle) || !in_ || !in_->data)
        return false;
    for (int i = 0; i < attempts; ++i) {
        if (backend_.Read(handle, in_->data.get(), static_cast<std::size_t>(in_->size),
                          timeoutMs) == IoStatus::Ok)
            return true;
    }
    return false;
}

void ReportChannel::Release() {
    out_.reset();
    in_.reset();
}

// Null after Release, until Allocate makes new buffers.
std::uint8_t* ReportChannel::Out() { return out_ ? out_->data.get() : nullptr; }

const std::uint8_t* ReportChannel::In() const { return in_ ? in_->data.get() : nullptr; }

std::uint8_t* ReportChannel::InMutable() { return in_ ? in_->data.get() : nullptr; }

}  // namespace velkor
