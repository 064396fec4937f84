// CheckPrivateFolder on Windows: the folder's owner and access list, not modes, say who may put
// files into it.
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "velkor/base/files.hpp"
#include "velkor/base/token_user.hpp"
#include "velkor/base/wide_text.hpp"

namespace velkor {
namespace {

// Rights that let someone put, replace or remove a file in the folder, or take it over.
constexpr ACCESS_MASK kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL | MAXIMUM_ALLOWED;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

// The user, the machine's administrators and the system: whoever else may change the folder
// could plant files there.
bool Trusted(PSID sid, PSID user) {
    return EqualSid(sid, user) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinCreatorOwnerSid);
}

}  // namespace

std::vector<BYTE> TokenUserOf(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(token);
    return buffer;
}

bool CheckPrivateFolder(const std::string& dir, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = dir + ": " + why;
        return false;
    };
    const std::wstring path = Utf8ToWide(dir);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail("cannot be read");
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return fail("not a directory");
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail("is a link");
    auto user = TokenUserOf(GetCurrentProcess());
    if (user.empty())
        return fail("cannot tell who this user is");
    PSID me = SidOf(user);

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return fail("cannot read its access list");
    std::string why;
    if (owner == nullptr || !Trusted(owner, me) || IsWellKnown(owner, WinCreatorOwnerSid)) {
        why = "belongs to another user";
    } else if (dacl == nullptr) {
        why = "open to other users (no access list)";
    } else {
        for (DWORD i = 0; i < dacl->AceCount && why.empty(); ++i) {
            void* entry = nullptr;
            if (!GetAce(dacl, i, &entry))
                continue;
            const auto* header = static_cast<ACE_HEADER*>(entry);
            // Entries only handed down to what is made inside do not apply to the folder.
            if ((header->AceFlags & INHERIT_ONLY_ACE) != 0)
                continue;
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
                header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
                continue;
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & kChangeRights) != 0 && !Trusted(sid, me))
                why = "open to other users (they may add files to it)";
        }
    }
    LocalFree(descriptor);
    return why.empty() ? true : fail(why);
}

}  // namespace velkor
