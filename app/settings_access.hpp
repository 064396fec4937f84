#pragma once
// The window's view of config.ini: one lookup per read, one write per change, the file reached
// through its relative path at each access.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velkor::app {

enum class ConfigState { Ok, Missing, Unreadable };
ConfigState ProbeConfig(const std::string& path);

class ConfigReader {
public:
    explicit ConfigReader(std::string path) : path_(std::move(path)) {}
    std::int32_t ReadInteger(const char* section, const char* key, std::int32_t def) const;
    bool ReadBool(const char* section, const char* key, bool def) const;
    std::string ReadString(const char* section, const char* key, const std::string& def) const;

private:
    std::string path_;
};

// A write the system refused, with the framework's text "Unable to write to <file>".
class SettingsWriteRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes one key in place; throws SettingsWriteRefused when the file cannot be written.
void WriteConfigValue(const std::string& path, const char* section, const char* key,
                      const std::string& value);

}  // namespace velkor::app
