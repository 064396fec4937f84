#pragma once
// The subcommands of velkorctl. Each lives in its own cmd_<name>.cpp with a Register function
// that main.cpp calls; a command's callback stores its exit code with SetExitCode.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

#include "console.hpp"
#include "velkor/log/logger.hpp"

namespace velkorctl {

// Exit codes; each has a line in kExitCodeTable below. Add new ones here.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInvalidImage = 1;      // the image was read but refused by its check
inline constexpr int kExitUsage = 2;             // bad command line
inline constexpr int kExitNoImage = 3;           // the image could not be loaded
inline constexpr int kExitNoDock = 4;            // no dock present
inline constexpr int kExitDockUnavailable = 5;   // a dock is present but could not be opened
inline constexpr int kExitDockQueryFailed = 6;   // the dock did not answer every query
inline constexpr int kExitUpdateFailed = 7;      // update: started and failed
inline constexpr int kExitUpdateRefused = 8;     // update: the powers differ and it is not forced
inline constexpr int kExitSettings = 9;          // update: config.ini missing or unreadable
inline constexpr int kExitFlashReadFailed = 10;  // a flash read failed (read-flash, verify, update)
inline constexpr int kExitFlashDiffers = 11;     // the flash differs from the image (verify)
                                                 // (both also for update --verify)
inline constexpr int kExitOutputFile = 12;       // read-flash: the output file cannot be written
inline constexpr int kExitRepairRefused = 13;    // repair: the controller answers (use update)
inline constexpr int kExitDockUnknown = 14;      // --dock ID names no dock present
inline constexpr int kExitDockAmbiguous = 15;    // --dock ID names more than one dock
inline constexpr int kExitSomeDocksFailed = 16;  // --all, watch: at least one dock ended badly
inline constexpr int kExitDockBusy = 18;         // another program is talking to the dock
inline constexpr int kExitInterrupted = 19;      // update, repair, read-flash: a signal
inline constexpr int kExitControllerSilent = 20;  // update: the controller starts no firmware
inline constexpr int kExitDoctorProblem = 21;     // doctor: at least one check found a problem

// What each exit code means: the one table that --help prints and the guide copies.
struct ExitCodeMeaning {
    int code;
    const char* meaning;
};
inline constexpr ExitCodeMeaning kExitCodeTable[] = {
    {kExitOk,
     "success (image-info: the image is valid; update: updated, or no update needed: the "
     "versions are equal and both regions start and hold the image; repair: written, read back "
     "and reset)"},
    {kExitInvalidImage, "the image is refused by its check (the reasons are listed)"},
    {kExitUsage, "bad command line"},
    {kExitNoImage,
     "the image cannot be loaded (missing, empty or unreadable file; no embedded image)"},
    {kExitNoDock,
     "no dock found (every command that talks to a dock, and list; watch: docks cannot be "
     "watched for)"},
    {kExitDockUnavailable,
     "a dock is present but could not be opened or locked (for a permission problem a udev "
     "rule is suggested)"},
    {kExitDockQueryFailed,
     "the dock did not answer every query (info: version, power or regions unknown; the "
     "warnings say which)"},
    {kExitUpdateFailed,
     "update: the update ran and failed (\"Update Failed!\"); repair: the repair ran and failed "
     "(\"Repair Failed!\")"},
    {kExitUpdateRefused, "update: not allowed, the maximum powers differ (use --force)"},
    {kExitSettings, "update, repair: the settings file cannot be found or opened"},
    {kExitFlashReadFailed,
     "reading the dock's flash failed (read-flash, verify, update --verify; update: the "
     "versions are equal but the flash could not be read to check it)"},
    {kExitFlashDiffers, "the dock's flash differs from the image (verify, update --verify)"},
    {kExitOutputFile, "read-flash: the output file cannot be written (checked before the read)"},
    {kExitRepairRefused,
     "repair: refused, the dock's controller answers (use update, or repair --force)"},
    {kExitDockUnknown, "--dock ID names no dock that is present"},
    {kExitDockAmbiguous, "--dock ID names more than one dock (give its device path)"},
    {kExitSomeDocksFailed,
     "--all, watch: at least one dock did not end well (its own line says why; 0 only when "
     "every dock did)"},
    {kExitDockBusy,
     "the dock is in use by another program (the window, or another velkorctl: its line names "
     "it and its process id); try again when it is done"},
    {kExitInterrupted,
     "stopped by a signal (Ctrl-C, SIGTERM, SIGHUP; on Windows the console's events): update "
     "and repair (also --all) stop at a safe point or before any write, the controller "
     "switched on, and a dock that started a firmware still does (run it again); read-flash "
     "keeps no new file"},
    {kExitControllerSilent,
     "update: the dock's bridge answers but its controller starts no firmware; nothing was "
     "written (velkorctl repair writes such a dock)"},
    {kExitDoctorProblem,
     "doctor: at least one check found a problem (its line says what and the command that "
     "mends it; warnings alone give 0)"},
};

// "Exit codes:" and the table, wrapped for a terminal: the footer of every --help.
std::string ExitCodesHelp();

void SetExitCode(int code);
int ExitCode();

// Prints "velkorctl: <reason>" as one line on stderr.
void PrintError(const std::string& reason);

// A text from outside (a dock's serial number, a path, a file name) as a terminal may show it:
// control characters (C0, DEL, C1) and bytes that are not UTF-8 become "\xHH"; the rest of
// the UTF-8 text stays.
std::string Printable(const std::string& text);

// JSON output that never throws: bytes that are not UTF-8 become U+FFFD (control characters
// are escaped by JSON itself). indent -1: one line.
template <typename Json>
std::string JsonText(const Json& j, int indent = -1) {
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Opens the day's log (entries go to Logs/ when that folder exists, as the window's do); a
// Logs folder refused for safety is said in one line.
void OpenLog(velkor::CLogger& logger);

inline constexpr const char* kTextRepairCompleted = "Repair Completed!";
inline constexpr const char* kTextRepairFailed = "Repair Failed!";
// update on a dock whose controller starts nothing: only a repair can write it.
inline constexpr const char* kTextControllerSilent =
    "WARNING: The device's controller starts no firmware! Repair it with: velkorctl repair";

// The last line of an update stopped by a signal before anything was written.
inline constexpr const char* kTextStoppedBeforeWriting =
    "WARNING: The update was interrupted before anything was written!";

// "no dock found (looking for <match text>)": the one text for a missing dock.
std::string NoDockFoundText();

// "0x" and `digits` upper-case hex digits: addresses and words in the commands' output.
std::string Hex(std::uint32_t value, int digits = 8);

// Whether `stream` is a terminal (live progress lines go only there).
bool IsTerminal(std::FILE* stream);

void RegisterImageInfo(CLI::App& app);
void RegisterList(CLI::App& app);
void RegisterInfo(CLI::App& app);
void RegisterUpdate(CLI::App& app);
void RegisterReadFlash(CLI::App& app);
void RegisterVerify(CLI::App& app);
void RegisterRepair(CLI::App& app);
void RegisterWatch(CLI::App& app);
void RegisterDoctor(CLI::App& app);

}  // namespace velkorctl
