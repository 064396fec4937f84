/*
 * Reaches real docks through hidapi, with libudev supplying their USB port. Enumeration reports
 * each node under a path decorated with its ids, and Open strips that again, works out why a node
 * cannot be used and files the device under a new handle. One process-wide lock covers hidapi's
 * start, stop, enumeration and opening, while each backend's own mutex covers its handle table.
 * Transfers run outside both locks on a shared pointer, so a device stays open until its last user
 * lets go.
 */
#include "velkor/hid/hidapi_backend.hpp"

#include <hidapi.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

namespace velkor::hid {
namespace {

// hid_init and hid_exit are process-wide; the last backend to go releases hidapi. The same
// lock serialises the calls that touch hidapi's process-wide state (its last-error string,
// written by hid_enumerate and hid_open_path): several docks are enumerated and opened from
// threads of their own.
std::mutex gInitMutex;
// Counts the backends that hold hidapi initialised; guarded by gInitMutex.
int gUsers = 0;

// Treats each wide character as one whole code point, as on Linux, where wchar_t has 32 bits.
// U+00E9 takes the two-byte branch and becomes C3 A9. Null gives an empty string, and values from
// 0x110000 up are dropped.
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        const auto c = static_cast<char32_t>(*text);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x110000) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

std::string UsbPortPathOfHidraw(const std::string& node) {
    const auto slash = node.rfind('/');
    // udev looks a device up by its bare name, so "/dev/hidraw3" becomes "hidraw3".
    const std::string sysname = slash == std::string::npos ? node : node.substr(slash + 1);
    udev* u = udev_new();
    if (u == nullptr)
        return {};
    std::string port;
    if (udev_device* dev = udev_device_new_from_subsystem_sysname(u, "hidraw", sysname.c_str())) {
        // The usb_device above the interface is named by its bus and port chain.
        if (udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device"))
            if (const char* name = udev_device_get_sysname(usb))
                port = name;
        // The parent and its name belong to dev, so port must hold its own copy before this
        // release.
        udev_device_unref(dev);
    }
    udev_unref(u);
    return port;
}

std::string DecorateHidrawPath(const std::string& node, std::uint16_t vendorId,
                               std::uint16_t productId) {
    // The suffix takes 18 characters and a terminator, since a 16-bit id never needs more than
    // four hex digits; shorter ids are padded, 0x1a giving "001a".
    char ids[32];
    std::snprintf(ids, sizeof ids, "%cvid_%04x&pid_%04x", kHidrawIdSeparator, unsigned{vendorId},
                  unsigned{productId});
    return node + ids;
}

std::string HidrawNode(const std::string& path) {
    // Without a separator find returns npos, and substr then yields the whole path.
    return path.substr(0, path.find(kHidrawIdSeparator));
}

HidapiBackend::HidapiBackend() {
    std::lock_guard<std::mutex> lock(gInitMutex);
    // A later backend joins the running library without calling hid_init again. If the call fails
    // the count is unchanged, so the next backend to be built tries afresh.
    if (gUsers > 0 || hid_init() == 0) {
        ++gUsers;
        available_ = true;
    }
}

HidapiBackend::~HidapiBackend() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Dropping the table's references comes before hid_exit, so that idle devices are closed
        // while hidapi is still initialised.
        devices_.clear();
    }
    std::lock_guard<std::mutex> lock(gInitMutex);
    // A backend whose initialisation failed was never counted and must not lower the count.
    if (available_ && --gUsers == 0)
        hid_exit();
}

std::vector<HidDeviceInfo> HidapiBackend::Enumerate() {
    return TryEnumerate().value_or(std::vector<HidDeviceInfo>{});
}

std::optional<std::vector<HidDeviceInfo>> HidapiBackend::TryEnumerate() {
    if (!available_)
        return std::nullopt;
    std::vector<HidDeviceInfo> found;
    std::lock_guard<std::mutex> library(gInitMutex);
    // Zero for both ids matches every vendor and product; picking out the docks is left to the
    // caller.
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
        if (d->path == nullptr)
            continue;
        found.push_back({DecorateHidrawPath(d->path, d->vendor_id, d->product_id), d->vendor_id,
                         d->product_id, Utf8(d->serial_number), UsbPortPathOfHidraw(d->path)});
    }
    // The entries in found own copies of the path and serial text, so the list can go.
    hid_free_enumeration(list);
    return found;
}

HidHandle HidapiBackend::Open(const std::string& path, OpenError* error) {
    auto fail = [error](OpenError why) {
        if (error)
            *error = why;
        return kInvalidHidHandle;
    };
    const std::string node = HidrawNode(path);
    // The node is empty for an empty path or one that starts with the separator. Existence is
    // tested apart from permission so that a missing dock is not reported as a refused one.
    if (!available_ || node.empty() || access(node.c_str(), F_OK) != 0)
        return fail(OpenError::NotFound);
    // hid_open_path returns just null on failure, so the reason is taken from errno here, before
    // another call can change it.
    if (access(node.c_str(), R_OK | W_OK) != 0)
        return fail(errno == EACCES || errno == EPERM ? OpenError::PermissionDenied
                                                      : OpenError::Other);
    // Only device nodes go to hidapi (this hidapi mishandles an ordinary file).
    struct stat st {};
    if (stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return fail(OpenError::Other);
    hid_device* device = nullptr;
    {
        std::lock_guard<std::mutex> library(gInitMutex);
        device = hid_open_path(node.c_str());
    }
    // The dock may have been unplugged since the first check; looking again tells that from other
    // failures.
    if (device == nullptr)
        return fail(access(node.c_str(), F_OK) != 0 ? OpenError::NotFound : OpenError::Other);
    std::lock_guard<std::mutex> lock(mutex_);
    const HidHandle handle = next_handle_++;
    // hid_close is the deleter, so it runs when the last reference goes, whether that is the
    // table's or a transfer's.
    devices_[handle] = std::shared_ptr<hid_device_>(device, hid_close);
    if (error)
        *error = OpenError::None;
    return handle;
}

void HidapiBackend::Close(HidHandle handle) {
    // Declared outside the locked block so that a hid_close triggered here runs after mutex_ is
    // released.
    std::shared_ptr<hid_device_> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(handle);
        if (it == devices_.end())
            return;
        device = std::move(it->second);
        devices_.erase(it);
    }
    // Closed here, or by a transfer still under way on it when that ends.
}

// Returns a counted reference, not a bare pointer: a Close during the caller's transfer then
// cannot free the device under it.
std::shared_ptr<hid_device_> HidapiBackend::Find(HidHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second;
}

IoStatus HidapiBackend::Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                              int /*timeout_ms*/) {
    auto device = Find(handle);
    if (!device)
        return IoStatus::Error;
    // A non-negative byte count is taken as success and is not compared with len.
    return hid_write(device.get(), data, len) < 0 ? IoStatus::Error : IoStatus::Ok;
}

IoStatus HidapiBackend::Read(HidHandle handle, std::uint8_t* data, std::size_t len,
                             int timeout_ms) {
    auto device = Find(handle);
    if (!device)
        return IoStatus::Error;
    // hidapi returns the number of bytes read, 0 when the time ran out and a negative value on
    // error; a negative timeout_ms waits without limit. The caller learns the status but not the
    // length.
    const int n = hid_read_timeout(device.get(), data, len, timeout_ms);
    if (n < 0)
        return IoStatus::Error;
    return n == 0 ? IoStatus::Timeout : IoStatus::Ok;
}

}  // namespace velkor::hid
