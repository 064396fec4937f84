/*
 * Reads and changes the program's INI file and turns its keys into a Settings value. IniSnapshot
 * answers from one text already in memory, while IniFile loads the file again for each call.
 * LoadSettings therefore takes a single snapshot, so that its values belong to one state of the
 * file. A write loads the whole text, changes one key in it and puts the result in the file's
 * place, falling back to an in-place write when the folder takes no new file. Failures travel as
 * IniStatus, which the two text functions turn into messages.
 */
#include "velkor/settings/settings.hpp"

#include "velkor/base/files.hpp"
#include "velkor/settings/profile.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <filesystem>
#include <fstream>

namespace velkor {
namespace {

// A file that cannot be opened and one that fails halfway both come out as CannotOpen, so callers
// cannot tell these two apart.
IniStatus FromReadError(FileReadError e) {
    switch (e) {
    case FileReadError::None:
        return IniStatus::Ok;
    case FileReadError::Missing:
        return IniStatus::MissingFile;
    case FileReadError::NotRegular:
        return IniStatus::NotRegular;
    case FileReadError::TooLarge:
        return IniStatus::TooLarge;
    case FileReadError::CannotOpen:
    case FileReadError::ReadFailed:
        break;
    }
    return IniStatus::CannotOpen;
}

#ifndef _WIN32
// Whether nobody but the user (and root) can change the names in path's folder: its owner is
// the user or root and neither its group nor others may write it. Elsewhere the folder's owner
// could turn config.ini into a link to any file of the user's between a check and a write.
bool FolderIsTheUsers(const std::string& path) {
    const std::filesystem::path p(path);
    // A bare file name has no parent path; its folder is the current one.
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    struct stat folder {};
    // stat follows links, so a folder reached through a link is judged by the folder it leads to.
    return ::stat(dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           (folder.st_uid == ::geteuid() || folder.st_uid == 0) &&
           (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The in-place write: one descriptor that follows no link and names a regular file, written
// and cut to the new length.
bool WriteInPlace(const std::string& path, const std::string& data) {
    // Without O_TRUNC the old text stays until it is overwritten, and O_NONBLOCK keeps the open
    // from hanging should the name belong to a FIFO.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // write may take only part of the data, so the loop goes on from what was accepted. An
    // interrupted call is repeated; a return of zero counts as a failure, which keeps the loop
    // from spinning.
    for (std::size_t done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // Cut only after a complete write: with 100 old bytes and 80 new ones, the last 20 would
    // otherwise stay behind as stale text.
    ok = ok && ::ftruncate(fd, static_cast<off_t>(data.size())) == 0;
    // close comes first in the expression so that the descriptor is released after a failure too;
    // its own error also fails the write.
    return ::close(fd) == 0 && ok;
}
#endif

}  // namespace

std::optional<std::string> IniSnapshot::ReadString(const std::string& section,
                                                   const std::string& key) const {
    return ProfileLookup(text_, section, key);
}

std::string IniSnapshot::ReadText(const std::string& section, const std::string& key,
                                  const std::string& fallback) const {
    // The fallback stands in only when the lookup gives no value; an empty string that was found
    // is returned as it is.
    auto value = ReadString(section, key);
    return value ? *value : fallback;
}

std::int32_t IniSnapshot::ReadInteger(const std::string& section, const std::string& key,
                                      std::int32_t fallback) const {
    const auto value = ReadString(section, key);
    if (!value)
        return fallback;
    // The fallback serves twice: for a key that is not found and for a value that does not parse
    // as an integer.
    return ParseProfileInteger(*value).value_or(fallback);
}

bool IniSnapshot::ReadBool(const std::string& section, const std::string& key,
                           bool fallback) const {
    // The fallback passes through the integer read as 1 or 0. Every nonzero number reads as true,
    // so 2 and -1 do as well.
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

// Tells whether a Load would be accepted without reading the content: type and size first, then a
// trial open for the access rights. A file of exactly kConfigSizeLimit bytes still passes.
IniStatus IniFile::Check() const {
    std::uint64_t size = 0;
    if (const FileReadError e = RegularFileSize(path_, &size); e != FileReadError::None)
        return FromReadError(e);
    if (size > kConfigSizeLimit)
        return IniStatus::TooLarge;
    std::ifstream in(path_, std::ios::binary);
    return in.is_open() ? IniStatus::Ok : IniStatus::CannotOpen;
}

// Only a complete read replaces *out. On any other status it keeps what it held, which Current
// relies on to get an empty snapshot.
IniStatus IniFile::Load(IniSnapshot* out) const {
    std::string text;
    const IniStatus status = FromReadError(ReadRegularFile(path_, kConfigSizeLimit, &text));
    if (status == IniStatus::Ok)
        *out = IniSnapshot(std::move(text));
    return status;
}

// A file that cannot be loaded looks the same as a missing key here; callers that must tell them
// apart use Load or Check. Two calls in a row may see two different states of the file.
std::optional<std::string> IniFile::ReadString(const std::string& section,
                                               const std::string& key) const {
    IniSnapshot snapshot;
    if (Load(&snapshot) != IniStatus::Ok)
        return std::nullopt;
    return snapshot.ReadString(section, key);
}

std::string IniFile::ReadText(const std::string& section, const std::string& key,
                              const std::string& fallback) const {
    auto value = ReadString(section, key);
    return value ? *value : fallback;
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                                  std::int32_t fallback) const {
    const auto value = ReadString(section, key);
    if (!value)
        return fallback;
    return ParseProfileInteger(*value).value_or(fallback);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

// Changes one key and keeps the rest of the text as ProfileWrite returns it. The file must already
// exist and load: a missing file is reported, not created. Each refusal before the final write
// leaves the file as it was.
IniStatus IniFile::WriteString(const std::string& section, const std::string& key,
                               const std::string& value) const {
    IniSnapshot old;
    if (const IniStatus status = Load(&old); status != IniStatus::Ok)
        return status;
    const std::string updated = ProfileWrite(old.Text(), section, key, value);
    {
        // A file the user may not write stays refused, even though its folder would take a
        // new file in its place.
        std::ofstream probe(path_, std::ios::in | std::ios::out | std::ios::binary);
        // Opening with in and out together neither creates nor truncates the file, so the probe
        // changes nothing. Its block closes it again before the file is replaced.
        if (!probe.is_open())
            return IniStatus::WriteRefused;
    }
    // A config.ini that is a link (the user's own choice, in the user's folder) is written
    // through: the new file goes beside the file it names. In a folder that others may change,
    // the link may be theirs: refused.
    std::string target = path_;
    std::error_code linkError;
    // When the link test itself fails it answers false, and the path is then used as given.
    if (std::filesystem::is_symlink(path_, linkError)) {
#ifndef _WIN32
        if (!FolderIsTheUsers(path_))
            return IniStatus::WriteRefused;
#endif
        // canonical follows a chain of links to the last file, so the new file is staged in that
        // file's folder and the link itself survives.
        const auto resolved = std::filesystem::canonical(path_, linkError);
        if (linkError)
            return IniStatus::WriteRefused;
        target = resolved.string();
    }
    StagedFile staged(target);
    // Once a staged file exists, its result is final: a failed commit is reported and the in-place
    // write below is not tried.
    if (staged.ok())
        return staged.Commit(updated.data(), updated.size(), FileWriteMode::KeepExisting)
                   ? IniStatus::Ok
                   : IniStatus::WriteRefused;
        // A folder that takes no new file (while the file itself is writable): written in place,
        // only where nobody else can swap the file, through a descriptor that follows no link.
#ifndef _WIN32
    if (!FolderIsTheUsers(target) || !WriteInPlace(target, updated))
        return IniStatus::WriteRefused;
    return IniStatus::Ok;
#else
    // Opened without truncation, so the new text is laid over the old from the first byte.
    std::fstream out(path_, std::ios::in | std::ios::out | std::ios::binary);
    if (!out.is_open())
        return IniStatus::WriteRefused;
    out.write(updated.data(), static_cast<std::streamsize>(updated.size()));
    // Flushed before good() is asked, because an error in writing the buffered bytes would
    // otherwise show only at the close.
    out.flush();
    const bool written = out.good();
    out.close();
    if (!written)
        return IniStatus::WriteRefused;
    // A text that shrank, say from 500 to 480 bytes, leaves 20 old bytes at the end. They are cut
    // after the stream is closed, so no buffered output can follow the cut.
    if (updated.size() < old.Text().size()) {
        std::error_code ec;
        std::filesystem::resize_file(path_, updated.size(), ec);
        if (ec)
            return IniStatus::WriteRefused;
    }
    return IniStatus::Ok;
#endif
}

// Gives the main message for a status, empty for Ok. NotRegular and TooLarge share the text of a
// file that cannot be opened; IniStatusReason supplies the detail that sets them apart.
std::string IniStatusText(IniStatus status, const std::string& path) {
    switch (status) {
    case IniStatus::Ok:
        return {};
    case IniStatus::MissingFile:
        return kTextCantFindConfig;
    case IniStatus::CannotOpen:
        return kTextCantOpenConfig;
    case IniStatus::WriteRefused:
        return "Unable to write to " + path;
    case IniStatus::NotRegular:
    case IniStatus::TooLarge:
        return kTextCantOpenConfig;
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

std::string IniStatusReason(IniStatus status, const std::string& path) {
    switch (status) {
    case IniStatus::NotRegular:
        return path + " is not a regular file.";
    case IniStatus::TooLarge:
        return path + " is larger than " + std::to_string(kConfigSizeLimit) + " bytes.";
    default:
        return {};
    }
}

// The enum value is the index, without a search or a range check. This holds because the
// static_assert at the end ties the table's order to the enum.
const SettingKey& KeyOf(Setting id) { return kSettingKeys[static_cast<std::size_t>(id)]; }

// Reads the number and, for Integer settings with fewer than 32 kept bits, drops the higher bits.
// With 8 kept bits, 300 becomes 44 and -1 becomes 255.
std::int64_t ReadSettingNumber(const IniSnapshot& file, Setting id) {
    const SettingKey& k = KeyOf(id);
    const std::int32_t v = file.ReadInteger(k.section, k.key, k.defaultNumber);
    // Full-width values leave here with their sign. The test also protects the shift below, which
    // is undefined for a count of 32 or more.
    if (k.type != SettingType::Integer || k.keptBits >= 32)
        return v;
    const std::uint32_t mask = (std::uint32_t{1} << k.keptBits) - 1;
    // Masked as unsigned and then widened, so a narrowed setting is never negative.
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(v) & mask);
}

bool ReadSettingBool(const IniSnapshot& file, Setting id) {
    const SettingKey& k = KeyOf(id);
    return file.ReadBool(k.section, k.key, k.defaultNumber != 0);
}

std::string ReadSettingText(const IniSnapshot& file, Setting id) {
    const SettingKey& k = KeyOf(id);
    // A table entry without a default text stands for an empty string; a std::string must not be
    // built from a null pointer.
    return file.ReadText(k.section, k.key, k.defaultText ? k.defaultText : "");
}

// One key from the file as it is now (an unreadable file gives the default).
namespace {
// The status is dropped: after a failed Load the snapshot is still the default one, and lookups
// run on that.
IniSnapshot Current(const IniFile& file) {
    IniSnapshot s;
    file.Load(&s);
    return s;
}
}  // namespace

// These three overloads load the file once per call. For several settings that belong together,
// take one snapshot as LoadSettings does.
std::int64_t ReadSettingNumber(const IniFile& file, Setting id) {
    return ReadSettingNumber(Current(file), id);
}
bool ReadSettingBool(const IniFile& file, Setting id) { return ReadSettingBool(Current(file), id); }
std::string ReadSettingText(const IniFile& file, Setting id) {
    return ReadSettingText(Current(file), id);
}

// Fills a local Settings from one snapshot and moves it out at the end, so *out is untouched when
// the file cannot be loaded.
IniStatus LoadSettings(const IniFile& ini, Settings* out) {
    IniSnapshot file;
    const IniStatus status = ini.Load(&file);
    if (status != IniStatus::Ok)
        return status;
    Settings s;
    auto num = [&](Setting id) { return ReadSettingNumber(file, id); };
    auto flag = [&](Setting id) { return ReadSettingBool(file, id); };
    // The casts to narrower fields drop high bits and report nothing: 300 would end up as 44 in an
    // 8-bit field. The table's kept bits are applied before the cast.
    s.PcbNumberId = static_cast<std::uint8_t>(num(Setting::PcbNumberId));
    s.MaximumPower = static_cast<std::int32_t>(num(Setting::MaximumPower));
    s.ExpectedVersion.BaseMajor = static_cast<std::uint16_t>(num(Setting::BaseMajor));
    s.ExpectedVersion.BaseMinor = static_cast<std::uint8_t>(num(Setting::BaseMinor));
    s.ExpectedVersion.BaseSub = static_cast<std::uint8_t>(num(Setting::BaseSub));
    s.ExpectedVersion.ExtendedMajor = static_cast<std::uint8_t>(num(Setting::ExtendedMajor));
    s.ExpectedVersion.ExtendedMinor = static_cast<std::uint8_t>(num(Setting::ExtendedMinor));
    s.Caption = ReadSettingText(file, Setting::Caption);
    s.Origin = ReadSettingText(file, Setting::Origin);
    s.Width = static_cast<std::int32_t>(num(Setting::Width));
    s.Height = static_cast<std::int32_t>(num(Setting::Height));
    s.ModeAutoUpdate = flag(Setting::ModeAutoUpdate);
    s.LayoutAutoUpdate = flag(Setting::LayoutAutoUpdate);
    s.AutoUpdateEnabled = flag(Setting::AutoUpdateEnabled);
    s.DelayUpdate = static_cast<std::int32_t>(num(Setting::DelayUpdate));
    s.ModeForcedUpdate = flag(Setting::ModeForcedUpdate);
    s.LayoutForcedUpdate = flag(Setting::LayoutForcedUpdate);
    s.ForcedUpdateEnabled = flag(Setting::ForcedUpdateEnabled);
    s.ModeForcePowerOff = flag(Setting::ModeForcePowerOff);
    s.LayoutForcePowerOff = flag(Setting::LayoutForcePowerOff);
    s.ForcePowerOffEnabled = flag(Setting::ForcePowerOffEnabled);
    s.OptionalFirmware = flag(Setting::OptionalFirmware);
    s.AutoReset = flag(Setting::AutoReset);
    s.FastWrite = flag(Setting::FastWrite);
    s.Pipeline = flag(Setting::Pipeline);
    *out = std::move(s);
    return IniStatus::Ok;
}

// The four Save functions spell out section and key themselves instead of going through KeyOf, so
// a rename in kSettingKeys has to be repeated here or the saved value is no longer the one read
// back.
IniStatus SaveForcedUpdate(const IniFile& file, bool checked) {
    return file.WriteString("MODE", "ForcedUpdate", checked ? "1" : "0");
}

IniStatus SaveAutoUpdate(const IniFile& file, bool checked) {
    return file.WriteString("MODE", "AutoUpdate", checked ? "1" : "0");
}

IniStatus SaveDelayUpdate(const IniFile& file, int index) {
    return file.WriteString("VALUE", "DelayUpdate", std::to_string(index));
}

IniStatus SaveForcePowerOff(const IniFile& file, bool checked) {
    return file.WriteString("MODE", "ForcePowerOff", checked ? "1" : "0");
}

}  // namespace velkor

namespace velkor {
namespace {
// Entry i must carry the id with value i. KeyOf indexes on that rule, and a swapped pair would
// silently read another setting's key and default.
constexpr bool TableInEnumOrder() {
    for (std::size_t i = 0; i < kSettingKeys.size(); ++i)
        if (static_cast<std::size_t>(kSettingKeys[i].id) != i)
            return false;
    return true;
}
static_assert(TableInEnumOrder(), "kSettingKeys must follow the order of Setting");
}  // namespace
}  // namespace velkor
