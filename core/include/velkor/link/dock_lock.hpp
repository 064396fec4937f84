#pragma once
// One program per dock: an advisory lock named after the dock's key, taken by every program
// for as long as it talks to that dock, so that two programs never exchange reports with one
// dock at once. Linux: flock on a file in the user's private runtime folder; Windows: a named
// mutex in the session's Local\ namespace. The operating system lets go of it when the holder
// dies, so a file left behind by a dead process locks nothing.
#include <optional>
#include <string>
#include <string_view>

#include "velkor/link/dock_key.hpp"

namespace velkor {

// Where the lock files live: $XDG_RUNTIME_DIR/velkor, else /tmp/velkor-<uid>, or when another
// user took that name the folder UserTmpFolder records for it (checked as any private folder
// when used). Windows: unused (empty).
std::string DefaultDockLockDir();

// "port%3A1-4.2": the key's text with everything but letters, digits, '.', '_' and '-'
// percent-encoded; a very long one is cut and ends in the CRC-32 of the whole text.
std::string DockLockName(const DockKey& key);

class DockLock {
public:
    DockLock(DockLock&& other) noexcept;
    DockLock& operator=(DockLock&& other) noexcept;
    DockLock(const DockLock&) = delete;
    DockLock& operator=(const DockLock&) = delete;
    ~DockLock();

    // Takes the lock of the dock that key names, describing its holder as holder ("velkorctl
    // update"). When another holder has it: nullopt, *heldBy "velkorctl update, process 1234"
    // (or "another program" when its description is not written yet), *error empty. When no
    // lock can be made (the folder is refused or cannot be made): nullopt, *error says why.
    static std::optional<DockLock> TryTake(const DockKey& key, std::string_view holder,
                                           std::string* heldBy, std::string* error = nullptr);
    // The same in folder dir (Linux); created with mode 0700 when missing.
    static std::optional<DockLock> TryTakeIn(const std::string& dir, const DockKey& key,
                                             std::string_view holder, std::string* heldBy,
                                             std::string* error = nullptr);

private:
    DockLock() = default;
    void Release();

#ifdef _WIN32
    void* mutex_ = nullptr;
    void* description_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The window's line for a dock it may not talk to now: "WARNING: The device is in use by
// <heldBy>!", or, when no lock could be made, "WARNING: The device cannot be locked (<why>)!".
std::string DockBusyWarning(const std::string& heldBy, const std::string& error);

}  // namespace velkor
