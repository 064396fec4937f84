/*
 * Lists HID interfaces and exchanges fixed-size reports with opened ones, with a time-out on each
 * transfer. Open pairs a Windows file handle with an event in a Device and files it in devices_
 * under a number of its own; Write and Read look that number up and both run through Transfer, and
 * Close takes the entry out again. mutex_ guards the map and the handle counter, and is not held
 * while a transfer waits. The system calls go through api_, so the logic here depends only on the
 * Win32HidApi interface.
 */
#include "velkor/hid/win32_hid_backend.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "velkor/base/wide_text.hpp"
#include "velkor/build_config.hpp"

namespace velkor::hid {

// Reads the four hex digits after the first occurrence of key. The path is lowercased first, so
// key must be given in lower case. A missing key, too few characters or a non-hex digit gives 0.
std::uint16_t IdAfter(const std::string& path, const char* key) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find(key);
    if (at == std::string::npos)
        return 0;
    const std::size_t from = at + std::strlen(key);
    if (lower.size() < from + 4)
        return 0;
    unsigned value = 0;
    for (std::size_t i = from; i < from + 4; ++i) {
        const char c = lower[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0;
        // Lowercasing leaves only 0-9 and a-f here. For "1A2B" value runs 1, 26, 418, 6699
        // (0x1a2b).
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return static_cast<std::uint16_t>(value);
}

Win32HidBackend::Win32HidBackend() : Win32HidBackend(MakeSystemWin32HidApi()) {}

Win32HidBackend::Win32HidBackend(std::unique_ptr<Win32HidApi> api) : api_(std::move(api)) {}

// Closes whatever callers left open.
Win32HidBackend::~Win32HidBackend() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [handle, device] : devices_) {
        api_->CloseHandle(device->event);
        api_->CloseHandle(device->file);
    }
    devices_.clear();
}

// Turns a failed listing into an empty one; callers that must tell the two apart use TryEnumerate.
std::vector<HidDeviceInfo> Win32HidBackend::Enumerate() {
    return TryEnumerate().value_or(std::vector<HidDeviceInfo>{});
}

std::optional<std::vector<HidDeviceInfo>> Win32HidBackend::TryEnumerate() {
    auto paths = api_->InterfacePaths();
    if (!paths)
        return std::nullopt;
    std::vector<HidDeviceInfo> found;
    for (const std::wstring& wide : *paths) {
        std::string path = WideToUtf8(wide);
        const std::uint16_t vid = IdAfter(path, "vid_");
        const std::uint16_t pid = IdAfter(path, "pid_");
        // Only a dock is asked for its serial: other HID devices are not opened at all.
        std::string serial;
        if (vid == kBridgeVendorId && pid == kBridgeProductId)
            serial = WideToUtf8(api_->SerialNumber(wide));
        // No port path: Windows names no USB port in the interface path.
        found.push_back({std::move(path), vid, pid, std::move(serial), ""});
    }
    return found;
}

// The new Device enters the map only once both its file and its event exist, so Find cannot return
// a half-built one. error may be null.
HidHandle Win32HidBackend::Open(const std::string& path, OpenError* error) {
    auto fail = [error](OpenError why) {
        if (error)
            *error = why;
        return kInvalidHidHandle;
    };
    // Only a device's name: CreateFile opens a plain file just as well, and a path another
    // backend lists (the simulator's listing file) would then be taken for a dock.
    if (path.rfind("\\\\?\\", 0) != 0 && path.rfind("\\\\.\\", 0) != 0)
        return fail(OpenError::NotFound);
    DWORD code = 0;
    const HANDLE file = api_->OpenOverlapped(Utf8ToWide(path), &code);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        // Groups the Windows codes into what a caller can act on: no such device, no access, or
        // anything else.
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_NAME:
            return fail(OpenError::NotFound);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return fail(OpenError::PermissionDenied);
        default:
            return fail(OpenError::Other);
        }
    }
    const HANDLE event = api_->CreateManualResetEvent();
    if (event == nullptr) {
        // No Device owns the file yet, so it has to be closed here or it would leak.
        api_->CloseHandle(file);
        return fail(OpenError::Other);
    }
    auto device = std::make_shared<Device>();
    device->file = file;
    device->event = event;
    std::lock_guard<std::mutex> lock(mutex_);
    const HidHandle handle = next_handle_++;
    devices_[handle] = std::move(device);
    if (error)
        *error = OpenError::None;
    return handle;
}

// The entry leaves the map under the lock, so of two callers closing the same number only one gets
// the Device and closes its handles. An unknown number is ignored.
void Win32HidBackend::Close(HidHandle handle) {
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(handle);
        if (it == devices_.end())
            return;
        device = std::move(it->second);
        devices_.erase(it);
    }
    api_->CloseHandle(device->event);
    api_->CloseHandle(device->file);
}

std::shared_ptr<Win32HidBackend::Device> Win32HidBackend::Find(HidHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second;
}

// A non-null out makes this a write, otherwise it reads into in. Either way the transfer goes
// through the local report buffer, so a short write is padded with zeros: 10 bytes from the caller
// go out as those 10 and 54 zeros.
IoStatus Win32HidBackend::Transfer(Device& device, const std::uint8_t* out, std::uint8_t* in,
                                   std::size_t len, int timeout_ms) {
    // Windows moves whole reports: the 64 bytes of the bridge's report, report id first.
    const bool write = out != nullptr;
    std::uint8_t report[kReportSize] = {};
    if (write)
        std::memcpy(report, out, std::min(len, kReportSize));
    OVERLAPPED ov{};
    ov.hEvent = device.event;  // the call itself resets it
    DWORD error = 0;
    const bool done = write ? api_->WriteFile(device.file, report, kReportSize, &ov, &error)
                            : api_->ReadFile(device.file, report, kReportSize, &ov, &error);
    DWORD bytes = 0;
    if (!done) {
        // ERROR_IO_PENDING means the transfer has started and will signal the event when it ends.
        if (error != ERROR_IO_PENDING)
            return IoStatus::Error;  // gone, or a handle that cannot do it: no wait
        // A negative time-out becomes 0. Cast directly, -1 would turn into 0xFFFFFFFF, which is
        // INFINITE.
        const DWORD waited =
            api_->WaitForSingleObject(device.event, static_cast<DWORD>(std::max(timeout_ms, 0)));
        if (waited != WAIT_OBJECT_0) {
            // The report buffer and the record live on this stack: the cancelled transfer
            // must have ended before they go.
            api_->CancelIo(device.file);
            api_->GetOverlappedResult(device.file, &ov, &bytes, true, &error);
            return IoStatus::Timeout;
        }
    }
    // Reached both after an immediate finish and after a successful wait, so there is nothing left
    // to wait for. The event also fires for a transfer that failed; this call is what tells the
    // difference and gives the byte count.
    if (!api_->GetOverlappedResult(device.file, &ov, &bytes, false, &error))
        return IoStatus::Error;
    // Copies no more than the caller's room, the report buffer and what arrived: with len 64 and
    // 20 bytes received, 20 are copied and the rest of in keeps its contents.
    if (!write)
        std::memcpy(in, report, std::min({len, kReportSize, static_cast<std::size_t>(bytes)}));
    return IoStatus::Ok;
}

IoStatus Win32HidBackend::Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                                int timeout_ms) {
    auto device = Find(handle);
    if (!device)
        return IoStatus::Error;
    return Transfer(*device, data, nullptr, len, timeout_ms);
}

IoStatus Win32HidBackend::Read(HidHandle handle, std::uint8_t* data, std::size_t len,
                               int timeout_ms) {
    auto device = Find(handle);
    if (!device)
        return IoStatus::Error;
    return Transfer(*device, nullptr, data, len, timeout_ms);
}

}  // namespace velkor::hid
