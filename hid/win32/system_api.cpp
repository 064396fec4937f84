// The Win32 calls of Win32HidBackend.
#include <windows.h>
// After windows.h; MinGW's hidsdi.h declares C functions without saying so.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <vector>

#include "velkor/hid/win32_hid_backend.hpp"

namespace velkor::hid {
namespace {

// Device-interface paths are at most 259 characters with the terminator in 260; longer ones
// are skipped.
constexpr std::size_t kPathCapacity = 260;

// Holds no state. Where a method shares its name with a Win32 function, the :: prefix picks the
// Win32 one; without it the name would resolve to the method itself. Methods with an error pointer
// set it only on failure, straight after the call, before another call can overwrite GetLastError.
class SystemWin32HidApi : public Win32HidApi {
public:
    // nullopt means the device list itself could not be had. An interface whose details cannot be
    // read is left out without failing the rest.
    std::optional<std::vector<std::wstring>> InterfacePaths() override {
        GUID hidClass;
        HidD_GetHidGuid(&hidClass);
        HDEVINFO set = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE)
            return std::nullopt;
        std::vector<std::wstring> paths;
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &iface);
             ++index) {
            DWORD required = 0;
            // The call without a buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and
            // report the record's size; any other outcome skips the interface. The size check
            // guarantees room for the cbSize write below.
            if (SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr) ||
                GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(DWORD))
                continue;
            // DWORD-aligned storage for the variable-length record.
            std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
            // The size was rounded up to whole DWORDs: 165 bytes give (165 + 3) / 4 = 42 DWORDs,
            // or 168 bytes.
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            // SetupAPI wants the size of the fixed structure here, not of the buffer, and rejects
            // the call otherwise.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr))
                continue;
            const std::wstring path = detail->DevicePath;
            if (path.empty() || path.size() > kPathCapacity - 1)
                continue;
            paths.push_back(path);
        }
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }

    HANDLE OpenOverlapped(const std::wstring& path, DWORD* error) override {
        const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            *error = GetLastError();
        return h;
    }

    // Access 0 asks for neither reading nor writing, which is enough for the string query. A
    // failed open or query gives an empty string.
    std::wstring SerialNumber(const std::wstring& path) override {
        const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return {};
        // USB string descriptors hold at most 126 characters.
        wchar_t text[128] = {};
        // One wchar_t is held back so that the zeroed array's last element stays a terminator: 256
        // - 2 = 254 bytes.
        const bool ok = HidD_GetSerialNumberString(h, text, sizeof text - sizeof(wchar_t));
        ::CloseHandle(h);
        return ok ? std::wstring(text) : std::wstring();
    }

    // Accepts both failure values, null from CreateEventW and INVALID_HANDLE_VALUE from
    // CreateFileW.
    void CloseHandle(HANDLE handle) override {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }

    HANDLE CreateManualResetEvent() override { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

    bool WriteFile(HANDLE file, const void* data, DWORD size, OVERLAPPED* ov,
                   DWORD* error) override {
        if (::WriteFile(file, data, size, nullptr, ov))
            return true;
        *error = GetLastError();
        return false;
    }

    bool ReadFile(HANDLE file, void* data, DWORD size, OVERLAPPED* ov, DWORD* error) override {
        if (::ReadFile(file, data, size, nullptr, ov))
            return true;
        *error = GetLastError();
        return false;
    }

    DWORD WaitForSingleObject(HANDLE event, DWORD timeout_ms) override {
        return ::WaitForSingleObject(event, timeout_ms);
    }

    bool GetOverlappedResult(HANDLE file, OVERLAPPED* ov, DWORD* bytes, bool wait,
                             DWORD* error) override {
        if (::GetOverlappedResult(file, ov, bytes, wait ? TRUE : FALSE))
            return true;
        *error = GetLastError();
        return false;
    }

    // Cancels only what the calling thread started on this file, and does not wait for it to end.
    void CancelIo(HANDLE file) override { ::CancelIo(file); }
};

}  // namespace

std::unique_ptr<Win32HidApi> MakeSystemWin32HidApi() {
    return std::make_unique<SystemWin32HidApi>();
}

}  // namespace velkor::hid
