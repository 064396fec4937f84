// Windows: the dock's lock is a named mutex in the session's Local\ namespace that exists
// while its holder keeps it open (no thread owns it, so any thread may let it go); the
// holder's description is a small named file mapping beside it.
#include "velkor/link/dock_lock.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "velkor/base/wide_text.hpp"

namespace velkor {

namespace {

constexpr DWORD kDescriptionSize = 256;

// Per session (Local\); a scope in VELKOR_LOCK_SCOPE narrows it further (tests give each
// their own, as they give each a runtime folder on Linux).
std::wstring ObjectName(const DockKey& key, const char* suffix) {
    std::string scope;
    if (const char* s = std::getenv("VELKOR_LOCK_SCOPE"); s != nullptr && *s != '\0')
        scope = DockLockName(DockKey{DockKey::Kind::Path, s}) + "-";
    // DockLockName escapes a backslash as %5C, so the one after Local stays the only one, as
    // Windows requires of object names. A Port key "1-2" gives Local\velkor-dock-port%3A1-2.
    return Utf8ToWide("Local\\velkor-dock-" + scope + DockLockName(key) + suffix);
}

// The fallback text also covers a holder that has its mutex but has not yet made its mapping, or
// could not make it.
std::string ReadHolder(const DockKey& key) {
    const std::wstring name = ObjectName(key, "-holder");
    HANDLE map = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (map == nullptr)
        return "another program";
    std::string text;
    if (const void* view = MapViewOfFile(map, FILE_MAP_READ, 0, 0, kDescriptionSize)) {
        const char* chars = static_cast<const char*>(view);
        // The length is bounded by the view, so text without a terminator cannot lead the read
        // past it.
        text.assign(chars, strnlen(chars, kDescriptionSize));
        UnmapViewOfFile(view);
    }
    CloseHandle(map);
    return text.empty() ? "another program" : text;
}

}  // namespace

std::string DefaultDockLockDir() { return {}; }

std::optional<DockLock> DockLock::TryTake(const DockKey& key, std::string_view holder,
                                          std::string* heldBy, std::string* error) {
    return TryTakeIn({}, key, holder, heldBy, error);
}

// The folder is ignored, since named objects need none. On an empty result, a filled error means
// the mutex could not be created, and a filled heldBy means another holder has the dock.
std::optional<DockLock> DockLock::TryTakeIn(const std::string&, const DockKey& key,
                                            std::string_view holder, std::string* heldBy,
                                            std::string* error) {
    if (heldBy != nullptr)
        heldBy->clear();
    if (error != nullptr)
        error->clear();
    const std::wstring name = ObjectName(key, "");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        if (error != nullptr)
            *error =
                "cannot create the dock's mutex (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    // CreateMutexW also succeeds when the name exists and tells the two cases apart only through
    // the last error, so this must be read before another API call replaces it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // This handle would keep the mutex in existence too, and the dock locked after its real
        // holder let go.
        CloseHandle(mutex);
        if (heldBy != nullptr)
            *heldBy = ReadHolder(key);
        return std::nullopt;
    }
    // From here the lock object owns the mutex, so an exception while the text is built still
    // releases it.
    DockLock lock;
    lock.mutex_ = mutex;
    const std::string text =
        std::string(holder) + ", process " + std::to_string(GetCurrentProcessId());
    const std::wstring mapName = ObjectName(key, "-holder");
    HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    kDescriptionSize, mapName.c_str());
    // The description is optional: without a mapping the lock is still held, and others read
    // "another program".
    if (map != nullptr) {
        if (void* view = MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, kDescriptionSize)) {
            // A reader may still have a former holder's mapping open, in which case the same
            // memory comes back with the old text. After clearing, at most 255 bytes are copied,
            // so the last byte stays zero as terminator.
            std::memset(view, 0, kDescriptionSize);
            std::memcpy(view, text.data(),
                        std::min<std::size_t>(text.size(), kDescriptionSize - 1));
            UnmapViewOfFile(view);
        }
        lock.description_ = map;
    }
    return lock;
}

DockLock::DockLock(DockLock&& other) noexcept
    : mutex_(other.mutex_), description_(other.description_) {
    other.mutex_ = nullptr;
    other.description_ = nullptr;
}

DockLock& DockLock::operator=(DockLock&& other) noexcept {
    if (this != &other) {
        // The handles held so far must go first; overwriting them would leave the former dock
        // locked.
        Release();
        mutex_ = other.mutex_;
        description_ = other.description_;
        other.mutex_ = nullptr;
        other.description_ = nullptr;
    }
    return *this;
}

DockLock::~DockLock() { Release(); }

void DockLock::Release() {
    // The description goes before the mutex, so by the time the name is free this holder no longer
    // keeps its old text alive.
    if (description_ != nullptr)
        CloseHandle(description_);
    if (mutex_ != nullptr)
        CloseHandle(mutex_);
    description_ = nullptr;
    mutex_ = nullptr;
}

}  // namespace velkor
