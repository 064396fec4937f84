/*
 * Finds a dock's serial number in a small text file whose name is cut out of the listing name;
 * with no '#' or no readable file the result is empty.
 */
#include "velkor/sim/dock_serial.hpp"

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include "velkor/base/wide_text.hpp"
#endif

namespace velkor::sim {

std::string DockSerialFileName(const std::string& name) { return name + ".serial"; }

std::string ReadDockSerial(const std::string& dir, const std::string& listingName,
                           std::string_view suffix) {
    const auto hash = listingName.rfind('#');
    if (hash == std::string::npos || listingName.size() < hash + 1 + suffix.size())
        return {};
    // Only the suffix's length counts: "x#abc.in" with ".in" gives "abc".
    const std::string name =
        listingName.substr(hash + 1, listingName.size() - hash - 1 - suffix.size());
#ifdef _WIN32
    const std::filesystem::path folder(Utf8ToWide(dir));  // UTF-8, not the ANSI code page
#else
    const std::filesystem::path folder(dir);
#endif
    std::ifstream in(folder / DockSerialFileName(name));
    char line[128] = {};
    in.getline(line, sizeof line);
    std::string serial(line);
    // getline already drops the newline; this removes a Windows carriage return.
    while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\r'))
        serial.pop_back();
    return serial;
}

}  // namespace velkor::sim
