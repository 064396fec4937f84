#pragma once
// Real docks on Windows, without hidapi: device interfaces of the HID class from setupapi
// (SetupDiGetClassDevs with HidD_GetHidGuid's class), handles from CreateFile opened for
// overlapped I/O, and each transfer waited on its event for the caller's time-out and
// cancelled (CancelIo) when it runs out. Paths are the interface paths Windows reports
// ("\\?\hid#vid_10c4&pid_87e1#...") in UTF-8; the build's match text finds a dock in them.
//
// Every Win32 call goes through Win32HidApi so that tests can script a device.
#ifdef _WIN32
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velkor/hid_backend.hpp"

namespace velkor::hid {

class Win32HidApi {
public:
    virtual ~Win32HidApi() = default;
    // The device paths of the present HID interfaces in enumeration order (interfaces whose
    // path cannot be read are left out); nothing when the device information set cannot be had.
    virtual std::optional<std::vector<std::wstring>> InterfacePaths() = 0;
    // CreateFileW(path, read and write, shared read and write, OPEN_EXISTING, overlapped);
    // INVALID_HANDLE_VALUE with *error set on failure.
    virtual HANDLE OpenOverlapped(const std::wstring& path, DWORD* error) = 0;
    virtual void CloseHandle(HANDLE handle) = 0;
    // HidD_GetSerialNumberString through a handle opened for no access (which another program
    // holding the dock does not prevent); empty when the device has none or cannot be asked.
    virtual std::wstring SerialNumber(const std::wstring& path) {
        (void)path;
        return {};
    }
    virtual HANDLE CreateManualResetEvent() = 0;
    // WriteFile / ReadFile with the overlapped record; false with *error on failure (which
    // includes ERROR_IO_PENDING for a transfer under way).
    virtual bool WriteFile(HANDLE file, const void* data, DWORD size, OVERLAPPED* ov,
                           DWORD* error) = 0;
    virtual bool ReadFile(HANDLE file, void* data, DWORD size, OVERLAPPED* ov, DWORD* error) = 0;
    // WaitForSingleObject: WAIT_OBJECT_0 when the event was set within timeout_ms.
    virtual DWORD WaitForSingleObject(HANDLE event, DWORD timeout_ms) = 0;
    // GetOverlappedResult: the transfer's outcome (wait: block until it has ended).
    virtual bool GetOverlappedResult(HANDLE file, OVERLAPPED* ov, DWORD* bytes, bool wait,
                                     DWORD* error) = 0;
    virtual void CancelIo(HANDLE file) = 0;
};

// The real calls (setupapi.dll, hid.dll, kernel32.dll).
std::unique_ptr<Win32HidApi> MakeSystemWin32HidApi();

// 0x10c4, 0x87e1 from "...vid_10c4&pid_87e1..." (case-blind); 0 for what is not there.
std::uint16_t IdAfter(const std::string& path, const char* key);

class Win32HidBackend : public HidBackend {
public:
    Win32HidBackend();  // the real calls
    explicit Win32HidBackend(std::unique_ptr<Win32HidApi> api);
    ~Win32HidBackend() override;
    Win32HidBackend(const Win32HidBackend&) = delete;
    Win32HidBackend& operator=(const Win32HidBackend&) = delete;

    std::vector<HidDeviceInfo> Enumerate() override;
    std::optional<std::vector<HidDeviceInfo>> TryEnumerate() override;
    // Tells a missing dock (NotFound) from one that is there but refused to us
    // (PermissionDenied: access denied, or another program holds it exclusively).
    HidHandle Open(const std::string& path, OpenError* error = nullptr) override;
    void Close(HidHandle handle) override;
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override;
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override;

private:
    struct Device {
        HANDLE file = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
    };
    std::shared_ptr<Device> Find(HidHandle handle);
    // A write (out set) or a read into in.
    IoStatus Transfer(Device& device, const std::uint8_t* out, std::uint8_t* in, std::size_t len,
                      int timeout_ms);

    std::shared_ptr<Win32HidApi> api_;
    std::mutex mutex_;
    std::map<HidHandle, std::shared_ptr<Device>> devices_;
    HidHandle next_handle_ = 1;
};

}  // namespace velkor::hid
#endif
