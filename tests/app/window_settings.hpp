#pragma once
// The settings file both windows' tests start from, and the firmware versions of their docks.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velkor/image/version_text.hpp"

namespace velkor::app::testing {

// The expected firmware of the test settings and the embedded sample image: 1.12.0_02.16.
inline constexpr FirmwareVersion kExpected{1, 0x12, 0, 2, 0x16};
// Lower than kExpected in the minor, 0x11 against 0x12, though its sub 9 is higher. The minor is
// shown by its hex digits, so the window prints 1.11.9_00.01.
inline constexpr FirmwareVersion kOlder{1, 0x11, 9, 0, 1};

using Settings = std::map<std::pair<std::string, std::string>, std::string>;

inline Settings DefaultSettings() {
    // The BaseMajor to ExtendedMinor values spell out kExpected and must change together with it.
    return {
        {{"PCB", "PCB_NUMBER_ID"}, "64"},
        {{"FIRMWARE", "MaximumPower"}, "100"},
        {{"FIRMWARE", "BaseMajor"}, "1"},
        {{"FIRMWARE", "BaseMinor"}, "0x12"},
        {{"FIRMWARE", "BaseSub"}, "0"},
        {{"FIRMWARE", "ExtendedMajor"}, "2"},
        {{"FIRMWARE", "ExtendedMinor"}, "0x16"},
        {{"LAYOUT", "Caption"}, "Velkor Updater"},
        {{"LAYOUT", "Origin"}, "Velkor sample dock"},
        {{"LAYOUT", "Width"}, "735"},
        {{"LAYOUT", "Height"}, "662"},
        {{"LAYOUT", "AutoUpdate"}, "1"},
        {{"LAYOUT", "AutoUpdateEnabled"}, "1"},
        {{"LAYOUT", "ForcedUpdate"}, "1"},
        {{"LAYOUT", "ForcedUpdateEnabled"}, "1"},
        {{"LAYOUT", "ForcePowerOff"}, "1"},
        {{"LAYOUT", "ForcePowerOffEnabled"}, "1"},
        {{"LAYOUT", "OptionalFirmware"}, "1"},
        {{"MODE", "AutoUpdate"}, "0"},
        {{"MODE", "ForcedUpdate"}, "0"},
        {{"MODE", "ForcePowerOff"}, "1"},
        {{"VALUE", "DelayUpdate"}, "0"},
        {{"VALUE", "AutoReset"}, "0"},
    };
}

inline std::string IniText(const Settings& settings) {
    std::string text;
    std::string section;
    // Fixes the order of the sections; an entry whose section is not listed here is left out
    // without a word.
    for (const char* s : {"PCB", "FIRMWARE", "LAYOUT", "MODE", "VALUE"}) {
        text += std::string("[") + s + "]\r\n";
        for (const auto& [key, value] : settings)
            if (key.first == s)
                text += key.second + "=" + value + "\r\n";
        text += "\r\n";
    }
    return text;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : text) {
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (ch != '\r') {
            line += ch;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The lines that differ between two versions of a file of the same length in lines (an empty
// list when the lengths differ too: the caller's comparison then shows it).
inline std::vector<std::string> ChangedLines(const std::string& before, const std::string& after) {
    const auto a = TextLines(before), b = TextLines(after);
    std::vector<std::string> changed;
    if (a.size() != b.size())
        return {"(" + std::to_string(a.size()) + " lines became " + std::to_string(b.size()) + ")"};
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            changed.push_back(b[i]);
    return changed;
}

}  // namespace velkor::app::testing
