/*
 * Names, guards and lists the named pipes that carry virtual docks on Windows. A server takes a
 * name from NewPipeName, opens pipe ends with CreatePipeInstance under a CurrentUserOnly
 * descriptor and publishes the name with WritePipeFile. A client gets it back with ReadPipeFile,
 * opens the pipe and hands both to CheckPipeServer before it sends. The process id inside the name
 * ties the two sides together, so NewPipeName and CheckPipeServer must agree on its format.
 */
#include "velkor/sim/pipe_transport.hpp"

#include <sddl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "velkor/base/files.hpp"
#include "velkor/base/token_user.hpp"
#include "velkor/base/wide_text.hpp"
#include "velkor/build_config.hpp"

namespace velkor::sim {
namespace {

constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\velkor-sim-";

bool Refuse(std::string* why, const std::string& text) {
    if (why)
        *why = text;
    return false;
}

}  // namespace

std::string DefaultSimulatorDir() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    // An empty LOCALAPPDATA counts as unset; otherwise the result would be \velkor-sim at the root
    // of the current drive.
    if (local != nullptr && *local != L'\0')
        return WideToUtf8(local) + "\\velkor-sim";
    std::error_code ec;
    return WideToUtf8((std::filesystem::temp_directory_path(ec) / L"velkor-sim").wstring());
}

std::string DockPipeFileName(const std::string& name) {
    return std::string(kMatchText) + "#" + name + ".pipe";
}

std::wstring NewPipeName(const std::string& tag) {
    // Shared by the whole process, so equal tags still give different names: process 4321 with tag
    // east yields 4321-0-east, then 4321-1-east.
    static std::atomic<unsigned> serial{0};
    return std::wstring(kPipePrefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(serial.fetch_add(1)) + L"-" + Utf8ToWide(tag);
}

bool CheckPipeServer(HANDLE pipe, const std::wstring& name, std::string* why) {
    const std::string shown = WideToUtf8(name);
    // The simulator's process id, as NewPipeName put it into the name.
    DWORD named = 0;
    std::size_t at = kPipePrefix.size();
    if (name.compare(0, kPipePrefix.size(), kPipePrefix) != 0 || at >= name.size() ||
        name[at] < L'0' || name[at] > L'9')
        return Refuse(why, shown + ": not a pipe of the simulator");
    // Stopping once the value reaches 100,000,000 keeps it at 999,999,999 or less, so a DWORD
    // cannot overflow. A digit left over fails the dash test below: 1234567890- stops before the 0
    // and is refused.
    for (; at < name.size() && name[at] >= L'0' && name[at] <= L'9' && named < 100'000'000; ++at)
        named = named * 10 + static_cast<DWORD>(name[at] - L'0');
    if (at >= name.size() || name[at] != L'-')
        return Refuse(why, shown + ": not a pipe of the simulator");

    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server))
        return Refuse(why, shown + ": cannot tell which process serves it (" +
                               Win32ErrorText(GetLastError()) + ")");
    if (server != named)
        return Refuse(why, shown + ": served by process " + std::to_string(server) +
                               ", not by the simulator that made it (process " +
                               std::to_string(named) + ")");
    // A matching id is not enough: once the simulator has gone, Windows can give its id to another
    // process, so the accounts are compared too.
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
    if (process == nullptr)
        return Refuse(why, shown + ": cannot tell who runs its server (" +
                               Win32ErrorText(GetLastError()) + ")");
    auto theirs = TokenUserOf(process);
    CloseHandle(process);
    auto ours = TokenUserOf(GetCurrentProcess());
    if (theirs.empty() || ours.empty())
        return Refuse(why, shown + ": cannot tell who runs its server");
    if (!EqualSid(SidOf(theirs), SidOf(ours)))
        return Refuse(why, shown + ": served by another user");
    return true;
}

CurrentUserOnly::CurrentUserOnly() {
    auto user = TokenUserOf(GetCurrentProcess());
    LPWSTR sid = nullptr;
    // The SID text is copied into the SDDL string before it is freed. If the user or the SID text
    // cannot be had, descriptor_ stays null, attributes() returns null and CreatePipeInstance
    // makes no pipe.
    if (!user.empty() && ConvertSidToStringSidW(SidOf(user), &sid)) {
        // Protected DACL, one entry: full access for this user.
        const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr);
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

CurrentUserOnly::~CurrentUserOnly() {
    if (descriptor_ != nullptr)
        LocalFree(descriptor_);
}

HANDLE CreatePipeInstance(const std::wstring& name, bool messages, bool first,
                          CurrentUserOnly& security) {
    SECURITY_ATTRIBUTES* attributes = security.attributes();
    if (attributes == nullptr)
        return INVALID_HANDLE_VALUE;  // never a pipe open to everyone
    const DWORD open =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    // Type and read mode are chosen as a pair, since Windows rejects message read mode on a
    // byte-type pipe.
    const DWORD mode = (messages ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                                 : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE) |
                       PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    // Room for far more answers than a connection keeps, so the dock's writes do not wait.
    const DWORD buffer = 64 * 1024;
    return CreateNamedPipeW(name.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, buffer, buffer, 0,
                            attributes);
}

bool EnsureSimulatorDir(const std::string& dir, std::string* error) {
    std::error_code ec;
    const std::filesystem::path path(Utf8ToWide(dir));
    // Listings in a folder that others may change could be theirs.
    if (std::filesystem::is_directory(path, ec))
        return CheckPrivateFolder(dir, error);
    // create_directories also returns false when the folder exists already, so one that another
    // process made since the first test is still accepted here.
    if (std::filesystem::create_directories(path, ec) || std::filesystem::is_directory(path, ec))
        return CheckPrivateFolder(dir, error);
    if (error)
        *error = dir + ": cannot make the folder (" + ec.message() + ")";
    return false;
}

bool WritePipeFile(const std::string& path, const std::wstring& pipe, std::string* error) {
    const std::wstring target = Utf8ToWide(path);
    // The process id keeps two simulators off the same temporary file. It lies beside the target,
    // so the move is a rename within one folder; the block below closes the stream first, as an
    // open file could not be moved.
    const std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    {
        std::ofstream out(std::filesystem::path(temporary), std::ios::binary | std::ios::trunc);
        const std::string text = WideToUtf8(pipe);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) {
            if (error)
                *error = path + ": cannot write it";
            return false;
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
        if (error)
            *error = path + ": " + Win32ErrorText(GetLastError());
        return false;
    }
    return true;
}

std::optional<std::wstring> ReadPipeFile(const std::string& path) {
    std::ifstream in(std::filesystem::path(Utf8ToWide(path)), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than 256 bytes puts the stream in its fail state, so gcount gives the length.
    // Nothing is trimmed: a trailing newline would become part of the pipe name.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.rfind("\\\\.\\pipe\\", 0) != 0)
        return std::nullopt;  // only a local pipe
    return Utf8ToWide(text);
}

std::string Win32ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address through the cast pointer. Placeholders
    // such as %1 stay as they are, because no arguments are passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr)
        LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : WideToUtf8(message);
}

}  // namespace velkor::sim
