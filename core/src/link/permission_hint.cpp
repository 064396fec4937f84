/*
 * Builds the texts shown when a user lacks permission to open a dock's device node: a short
 * two-line warning, the udev rule that grants access, and a longer hint with the shell commands to
 * install it. PermissionHintText takes the rule from UdevRuleLine, so the two cannot drift apart.
 */
#include "velkor/link/permission_hint.hpp"

#include <cstdio>

#include "velkor/build_config.hpp"

namespace velkor {

std::vector<std::string> PermissionDeniedLines(const std::string& node) {
    return {"WARNING: A dock is connected, but this user may not open it (permission denied on " +
                node + ").",
            std::string("Install the udev rule ") + kUdevRuleName +
                " (the velkor-updater package puts it in " + kPackagedUdevRule +
                "), then unplug the dock and plug it in again."};
}

std::string UdevRuleLine() {
    char ids[64];
    // udev compares attributes as text, so the ids need the four lowercase digits sysfs shows:
    // 0x5ac must become 05ac. The result has 49 characters and fits the buffer.
    std::snprintf(ids, sizeof ids, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"",
                  kBridgeVendorId, kBridgeProductId);
    // SUBSYSTEMS=="usb": the ids must be those of a USB device, not attributes that another
    // kind of HID device (uhid, Bluetooth) could show.
    return std::string("SUBSYSTEM==\"hidraw\", KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ") + ids +
           ", MODE=\"0660\", TAG+=\"uaccess\"";
}

// The rule contains double quotes, hence the single quotes around it in the echo command.
std::string PermissionHintText(const std::string& node) {
    return "permission denied on " + node +
           ": this user may not open the dock.\n"
           "  An administrator allows it with a udev rule:\n"
           "    echo '" +
           UdevRuleLine() + "' | sudo tee /etc/udev/rules.d/" + kUdevRuleName +
           "\n"
           "    sudo udevadm control --reload && sudo udevadm trigger\n"
           "  then unplug the dock and plug it in again.\n"
           "  The velkor-updater package installs this rule as " +
           kPackagedUdevRule + ".\n";
}

}  // namespace velkor
