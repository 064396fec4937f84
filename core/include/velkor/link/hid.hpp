#pragma once
// Finding the dock's bridge among the HID interfaces and opening the pair of handles through
// which every report travels.
#include <cstddef>
#include <string>

#include "velkor/hid_backend.hpp"
#include "velkor/sinks.hpp"

namespace velkor {

class Clock;
class CLogger;

// Two handles on one path. The window writes on first and reads on second; the update thread
// the other way round.
struct HidHandlePair {
    HidHandle first = kInvalidHidHandle;
    HidHandle second = kInvalidHidHandle;
    bool IsOpen() const { return IsValidHandle(first) && IsValidHandle(second); }
};

// What a device operation uses that is not its own. All pointers are borrowed.
struct LinkEnv {
    HidBackend* backend = nullptr;
    Clock* clock = nullptr;
    CLogger* logger = nullptr;
    MessageBoxSink* boxes = nullptr;  // the HID layer's own error boxes
};

inline constexpr std::size_t kDevicePathCapacity = 260;
inline constexpr int kFileFlagOverlapped = 0x40000000;

// Keeps no state of its own beyond the last open failure; made on the stack for one step.
class HID {
public:
    explicit HID(const LinkEnv& env) : env_(env) {}

    // The first present interface (in enumeration order) whose path contains matchText
    // (case-sensitive). A path that does not fit in capacity - 1 characters is skipped.
    bool EnumHidDeviceSymvols(std::string& path, std::size_t capacity,
                              const std::string& matchText);

    bool OpenOverlapped(HidHandlePair& pair, const std::string& path);
    bool Open(HidHandlePair& pair, const std::string& path, int flags);

    // Closes whatever is open; closing a closed pair does nothing.
    void Close(HidHandlePair& pair);

    // Why the last Open failed (lets callers tell a missing permission from a missing dock).
    OpenError LastOpenError() const { return last_error_; }

private:
    LinkEnv env_;
    OpenError last_error_ = OpenError::None;
};

}  // namespace velkor
