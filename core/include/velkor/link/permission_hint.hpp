#pragma once
// What a user can do when a dock is present but this user may not open it: the same words in
// the window's message list and on velkorctl's terminal.
#include <string>
#include <vector>

namespace velkor {

// The udev rule that gives the user at the machine access to the dock, and where the
// updater's package puts it.
inline constexpr const char* kUdevRuleName = "70-velkor-dock.rules";
inline constexpr const char* kPackagedUdevRule = "/usr/lib/udev/rules.d/70-velkor-dock.rules";

// Lines for a dock at `node` (e.g. "/dev/hidraw3") that could not be opened for lack of
// permission; the first begins "WARNING: ".
std::vector<std::string> PermissionDeniedLines(const std::string& node);

// The rule's one line, as the package installs it.
std::string UdevRuleLine();

// The longer form for a terminal: how an administrator installs the rule. The dock is never
// meant to be opened by running the updater as root.
std::string PermissionHintText(const std::string& node);

}  // namespace velkor
