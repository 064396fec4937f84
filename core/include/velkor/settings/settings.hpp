#pragma once
// config.ini: the keys the program reads, their defaults, and the four options it writes back.
// The path is relative and resolved against the working directory at every access; nothing is
// cached between accesses.
#include "velkor/image/firmware_map.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velkor {

inline constexpr const char* kConfigPath = "./config.ini";

inline constexpr const char* kTextCantFindConfig = "Can't find config.ini file!";
inline constexpr const char* kTextCantOpenConfig = "Failed to open the config.ini file!";

// More than any settings file needs: a bigger one is refused unread.
inline constexpr std::uint64_t kConfigSizeLimit = std::uint64_t{1024} * 1024;

enum class IniStatus {
    Ok,
    MissingFile,   // "Can't find config.ini file!"
    CannotOpen,    // "Failed to open the config.ini file!"
    WriteRefused,  // "Unable to write to <path>"
    NotRegular,    // a folder, FIFO or device: "Failed to open ..." (IniStatusReason says why)
    TooLarge,      // over kConfigSizeLimit: "Failed to open ..." (IniStatusReason says why)
};

// The text of a settings file, read once; lookups as IniFile's, without touching the disk.
class IniSnapshot {
public:
    IniSnapshot() = default;
    explicit IniSnapshot(std::string text) : text_(std::move(text)) {}
    const std::string& Text() const { return text_; }

    std::optional<std::string> ReadString(const std::string& section, const std::string& key) const;
    std::string ReadText(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
    std::int32_t ReadInteger(const std::string& section, const std::string& key,
                             std::int32_t fallback) const;
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

private:
    std::string text_;
};

// A profile file at a relative or absolute path.
class IniFile {
public:
    explicit IniFile(std::string path = kConfigPath) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

    // Whether the file exists, is a regular file within kConfigSizeLimit and can be opened for
    // reading. Never blocks (a FIFO is refused, not opened for a read).
    IniStatus Check() const;

    // The whole file in one bounded read, with the checks of Check().
    IniStatus Load(IniSnapshot* out) const;

    // One key, each call a bounded read of its own; the value, or nothing when the key is
    // missing or the file cannot be read.
    std::optional<std::string> ReadString(const std::string& section, const std::string& key) const;
    std::string ReadText(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
    std::int32_t ReadInteger(const std::string& section, const std::string& key,
                             std::int32_t fallback) const;
    // An integer with default 0 or 1; any other number is true. Words are not numbers.
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

    // Sets one key, changing only its line (or adding it). Never creates the file. The new text
    // goes to a new file renamed over the old one (keeping its mode): a crash or a full disk
    // leaves the old file whole. A link named config.ini is written through, the same way,
    // beside the file it names.
    IniStatus WriteString(const std::string& section, const std::string& key,
                          const std::string& value) const;

private:
    std::string path_;
};

// The message for a failed access ("Unable to write to ./config.ini" for a refused write). A
// file that is no regular file or too large "cannot be opened", as the window says.
std::string IniStatusText(IniStatus status, const std::string& path);

// Why, where the message leaves it open: "./config.ini is not a regular file." or "... is
// larger than 1048576 bytes."; empty for the other statuses.
std::string IniStatusReason(IniStatus status, const std::string& path);

// The keys, in the order LoadSettings reads them.
enum class Setting {
    PcbNumberId,
    MaximumPower,
    BaseMajor,
    BaseMinor,
    BaseSub,
    ExtendedMajor,
    ExtendedMinor,
    Caption,
    Origin,
    Width,
    Height,
    ModeAutoUpdate,
    LayoutAutoUpdate,
    AutoUpdateEnabled,
    DelayUpdate,
    ModeForcedUpdate,
    LayoutForcedUpdate,
    ForcedUpdateEnabled,
    ModeForcePowerOff,
    LayoutForcePowerOff,
    ForcePowerOffEnabled,
    OptionalFirmware,
    AutoReset,
    FastWrite,
    Pipeline,
};

enum class SettingType { Integer, Boolean, Text };

struct SettingKey {
    Setting id;
    const char* section;
    const char* key;
    SettingType type;
    std::int32_t defaultNumber;  // Integer and Boolean
    const char* defaultText;     // Text
    int keptBits;                // Integer: the low bits kept (32: all)
};

inline constexpr std::array<SettingKey, 25> kSettingKeys{{
    {Setting::PcbNumberId, "PCB", "PCB_NUMBER_ID", SettingType::Integer, 0, nullptr, 8},
    {Setting::MaximumPower, "FIRMWARE", "MaximumPower", SettingType::Integer, 0, nullptr, 32},
    {Setting::BaseMajor, "FIRMWARE", "BaseMajor", SettingType::Integer, 0, nullptr, 16},
    {Setting::BaseMinor, "FIRMWARE", "BaseMinor", SettingType::Integer, 0, nullptr, 8},
    {Setting::BaseSub, "FIRMWARE", "BaseSub", SettingType::Integer, 0, nullptr, 8},
    {Setting::ExtendedMajor, "FIRMWARE", "ExtendedMajor", SettingType::Integer, 0, nullptr, 8},
    {Setting::ExtendedMinor, "FIRMWARE", "ExtendedMinor", SettingType::Integer, 0, nullptr, 8},
    {Setting::Caption, "LAYOUT", "Caption", SettingType::Text, 0, "Velkor Updater", 0},
    {Setting::Origin, "LAYOUT", "Origin", SettingType::Text, 0, "", 0},
    {Setting::Width, "LAYOUT", "Width", SettingType::Integer, 641, nullptr, 32},
    {Setting::Height, "LAYOUT", "Height", SettingType::Integer, 601, nullptr, 32},
    {Setting::ModeAutoUpdate, "MODE", "AutoUpdate", SettingType::Boolean, 0, nullptr, 0},
    {Setting::LayoutAutoUpdate, "LAYOUT", "AutoUpdate", SettingType::Boolean, 0, nullptr, 0},
    {Setting::AutoUpdateEnabled, "LAYOUT", "AutoUpdateEnabled", SettingType::Boolean, 0, nullptr,
     0},
    {Setting::DelayUpdate, "VALUE", "DelayUpdate", SettingType::Integer, 0, nullptr, 32},
    {Setting::ModeForcedUpdate, "MODE", "ForcedUpdate", SettingType::Boolean, 0, nullptr, 0},
    {Setting::LayoutForcedUpdate, "LAYOUT", "ForcedUpdate", SettingType::Boolean, 0, nullptr, 0},
    {Setting::ForcedUpdateEnabled, "LAYOUT", "ForcedUpdateEnabled", SettingType::Boolean, 0,
     nullptr, 0},
    {Setting::ModeForcePowerOff, "MODE", "ForcePowerOff", SettingType::Boolean, 1, nullptr, 0},
    {Setting::LayoutForcePowerOff, "LAYOUT", "ForcePowerOff", SettingType::Boolean, 0, nullptr, 0},
    {Setting::ForcePowerOffEnabled, "LAYOUT", "ForcePowerOffEnabled", SettingType::Boolean, 0,
     nullptr, 0},
    {Setting::OptionalFirmware, "LAYOUT", "OptionalFirmware", SettingType::Boolean, 0, nullptr, 0},
    {Setting::AutoReset, "VALUE", "AutoReset", SettingType::Boolean, 0, nullptr, 0},
    // Ours: full page-aligned 56-byte page programs instead of 32-byte chunks (off: as described).
    {Setting::FastWrite, "VALUE", "FastWrite", SettingType::Boolean, 0, nullptr, 0},
    // Ours: two requests in flight for runs of page programs and reads (off: lock-step).
    {Setting::Pipeline, "VALUE", "Pipeline", SettingType::Boolean, 0, nullptr, 0},
}};

const SettingKey& KeyOf(Setting id);

// One key, typed, with its default and narrowing (integers keep their low bits, unsigned:
// BaseMinor=300 gives 44).
std::int64_t ReadSettingNumber(const IniSnapshot& file, Setting id);
bool ReadSettingBool(const IniSnapshot& file, Setting id);
std::string ReadSettingText(const IniSnapshot& file, Setting id);
std::int64_t ReadSettingNumber(const IniFile& file, Setting id);
bool ReadSettingBool(const IniFile& file, Setting id);
std::string ReadSettingText(const IniFile& file, Setting id);

// Every key with its default.
struct Settings {
    std::uint8_t PcbNumberId = 0;
    std::int32_t MaximumPower = 0;
    FirmwareVersion ExpectedVersion{};
    std::string Caption = "Velkor Updater";
    std::string Origin;
    std::int32_t Width = 641;
    std::int32_t Height = 601;
    bool ModeAutoUpdate = false;
    bool LayoutAutoUpdate = false;
    bool AutoUpdateEnabled = false;
    std::int32_t DelayUpdate = 0;
    bool ModeForcedUpdate = false;
    bool LayoutForcedUpdate = false;
    bool ForcedUpdateEnabled = false;
    bool ModeForcePowerOff = true;
    bool LayoutForcePowerOff = false;
    bool ForcePowerOffEnabled = false;
    bool OptionalFirmware = false;
    bool AutoReset = false;
    bool FastWrite = false;
    bool Pipeline = false;
};

// Reads the file once (missing / cannot open / not regular / too large refused) and takes every
// key in table order into *out. On a failure *out is left as it was.
IniStatus LoadSettings(const IniFile& file, Settings* out);

// The four writes, one key each.
IniStatus SaveForcedUpdate(const IniFile& file, bool checked);
IniStatus SaveAutoUpdate(const IniFile& file, bool checked);
IniStatus SaveDelayUpdate(const IniFile& file, int index);
IniStatus SaveForcePowerOff(const IniFile& file, bool checked);

}  // namespace velkor
