#include "velkor/link/hid.hpp"

namespace velkor {

bool HID::EnumHidDeviceSymvols(std::string& path, std::size_t capacity,
                               const std::string& matchText) {
    if (!env_.backend)
        return false;
    auto interfaces = env_.backend->TryEnumerate();
    if (!interfaces) {
        // U+3000 (ideographic space) between "HID" and "device", as the box has always read.
        if (env_.boxes)
            env_.boxes->ShowMessageBox("_Get HID\u3000device information set failed!",
                                       "EnumHidDeviceSymvols", BoxIcon::Error);
        return false;
    }
    for (const HidDeviceInfo& info : *interfaces) {
        // A path must fit with its terminator into a buffer of `capacity` characters.
        if (info.path.empty() || capacity == 0 || info.path.size() > capacity - 1)
            continue;
        if (info.path.find(matchText) == std::string::npos)
            continue;
        path = info.path;
        return true;
    }
    return false;
}

bool HID::OpenOverlapped(HidHandlePair& pair, const std::string& path) {
    return Open(pair, path, kFileFlagOverlapped);
}

bool HID::Open(HidHandlePair& pair, const std::string& path, int /*flags*/) {
    // Our backends have one kind of handle; the flags only document how the pair is used.
    last_error_ = OpenError::None;
    for (HidHandle* slot : {&pair.first, &pair.second}) {
        OpenError error = OpenError::NotFound;
        HidHandle handle = kInvalidHidHandle;
        if (env_.backend && !path.empty())
            handle = env_.backend->Open(path, &error);
        *slot = IsValidHandle(handle) ? handle : kInvalidHidHandle;
        if (!IsValidHandle(handle)) {
            last_error_ = error == OpenError::None ? OpenError::Other : error;
            if (env_.boxes)
                env_.boxes->ShowMessageBox("_Create the HID Handle fail!", "HID", BoxIcon::Error);
            // A first handle already open stays in the pair; the caller's Close releases it.
            return false;
        }
    }
    return true;
}

void HID::Close(HidHandlePair& pair) {
    for (HidHandle* slot : {&pair.first, &pair.second}) {
        if (!IsValidHandle(*slot))
            continue;
        if (env_.backend)
            env_.backend->Close(*slot);
        *slot = kInvalidHidHandle;
    }
}

}  // namespace velkor
