#pragma once
// A virtual dock's USB serial number: one line in "NAME.serial" beside the dock's listing (its
// socket, or on Windows its pipe's listing file), written by the simulator when it was given
// one. The same on both systems.
#include <string>
#include <string_view>

namespace velkor::sim {

// "NAME.serial".
std::string DockSerialFileName(const std::string& name);

// The serial of the dock listed in dir as "<match text>#NAME<suffix>": the file's first line,
// at most 127 characters; empty when there is no such file.
std::string ReadDockSerial(const std::string& dir, const std::string& listingName,
                           std::string_view suffix);

}  // namespace velkor::sim
