#include "velkor/link/permission_hint.hpp"

namespace velkor {

std::vector<std::string> PermissionDeniedLines(const std::string& node) {
    return {"WARNING: A dock is connected, but this user may not open it (permission denied on " +
                node + ").",
            std::string("Install the udev rule ") + kUdevRuleName +
                " (the velkor-updater package puts it in " + kPackagedUdevRule +
                "), then unplug the dock and plug it in again."};
}

}  // namespace velkor
