// Windows: which folders count as the user's own (their owner and access list).
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "test_dir.hpp"
#include "velkor/base/files.hpp"

namespace {

// Gives the current user's SID in its text form, which can be pasted into an SDDL string as the
// owner or as the subject of an access entry.
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it is made for the required size it
    // stores. The second call fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    CloseHandle(token);
    // The SID pointer in TOKEN_USER points into the same buffer, so the buffer must live until the
    // conversion is done. The resulting text is allocated by the system: it is copied into a
    // wstring before LocalFree.
    LPWSTR text = nullptr;
    EXPECT_TRUE(
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// Gives the folder the parts of `sddl` (owner and/or access list) as its own.
bool SetSecurity(const std::filesystem::path& folder, const std::wstring& sddl,
                 SECURITY_INFORMATION what) {
    // The conversion allocates the descriptor, so it is freed whether or not setting it worked.
    // The flags in `what` decide which parts are applied; a part present in the text but not
    // flagged has no effect.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return false;
    const bool done = SetFileSecurityW(folder.c_str(), what, sd) != 0;
    LocalFree(sd);
    return done;
}

// Whether the folder's access list, as read back, grants `who` all of `rights`.
bool Grants(const std::filesystem::path& folder, const wchar_t* who, DWORD rights) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(who, &sid))
        return false;
    // Generic rights such as GENERIC_WRITE are turned into specific file rights when an entry is
    // stored. Mapping the requested rights the same way makes both sides comparable; unmapped, the
    // GENERIC_WRITE bit would not be found in the stored mask.
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    MapGenericMask(&rights, &mapping);
    DWORD size = 0;
    GetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> sd(size);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    DWORD granted = 0;
    // A missing list, or any failed read, leaves `granted` at 0, so the answer is false for a
    // non-empty set of rights.
    if (size != 0 &&
        GetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, sd.data(), size, &size) &&
        GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) && dacl != nullptr) {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            // Counts plain allow entries for exactly this SID and joins their masks, since rights
            // may be spread over several entries. Deny entries and membership in other groups are
            // left out: the question is whether the entry was kept, not what access results.
            if (GetAce(dacl, i, &entry) &&
                static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
                // The SID is stored inline at the end of the entry, and SidStart is its first
                // part, so its address serves as the SID pointer.
                if (EqualSid(&allowed->SidStart, sid))
                    granted |= allowed->Mask;
            }
        }
    }
    LocalFree(sid);
    return (granted & rights) == rights;
}

// Gives each test a fresh folder to put its cases in, plus the user's SID for building access
// lists. Check folds the result into one string: empty for an accepted folder, otherwise the
// reason for refusal.
class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override { root = velkor::testing::MakeTempDir("velkor-private"); }
    void TearDown() override {
        // Each folder back to the user alone, so it can be removed.
        for (const auto& entry : std::filesystem::directory_iterator(root))
            SetSecurity(entry.path(), L"D:P(A;OICI;FA;;;" + me + L")", DACL_SECURITY_INFORMATION);
        std::filesystem::remove_all(root);
    }
    std::string Check(const std::filesystem::path& p) {
        std::string error;
        return velkor::CheckPrivateFolder(p.string(), &error) ? "" : error;
    }

    std::filesystem::path root;
    std::wstring me = CurrentUserSid();
};

TEST_F(PrivateFolder, TheUsersOwnTemporaryFolderIsPrivate) {
    EXPECT_EQ(Check(root), "");
    EXPECT_EQ(Check(std::filesystem::temp_directory_path()), "");
}

TEST_F(PrivateFolder, AccessEntriesThatLetOthersChangeTheFolderAreRefused) {
    // Reading and listing by others is harmless to the contents and passes. Adding files, deleting
    // children or rewriting the access list does not, because the last would let others grant
    // themselves the rest. Administrators and the system pass even with full access.
    const struct {
        const char* name;
        const wchar_t* who;  // an SDDL name of a group
        DWORD rights;
        bool refused;
    } cases[] = {
        {"everyone may add files", L"WD", FILE_ADD_FILE, true},
        {"users may write", L"BU", GENERIC_WRITE, true},
        {"authenticated users have full access", L"AU", FILE_ALL_ACCESS, true},
        {"everyone may delete what is inside", L"WD", FILE_DELETE_CHILD, true},
        {"everyone may change the access list", L"WD", WRITE_DAC, true},
        {"everyone may read", L"WD", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, false},
        {"administrators have full access", L"BA", FILE_ALL_ACCESS, false},
        {"the system has full access", L"SY", FILE_ALL_ACCESS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = root / c.name;
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        // The P flag protects the list from inherited entries, so the folder has exactly two: full
        // access for the user and the one under test. Without it, entries from the parent could
        // decide the result.
        ASSERT_TRUE(SetSecurity(
            folder,
            L"D:P(A;;FA;;;" + me + L")(A;;" + std::to_wstring(c.rights) + L";;;" + c.who + L")",
            DACL_SECURITY_INFORMATION));
        if (!Grants(folder, c.who, c.rights)) {
            // Wine keeps an access list only as far as Unix modes tell it.
            std::cout << "[ SKIPPED  ] " << c.name << ": the system did not keep the entry\n";
            continue;
        }
        const std::string error = Check(folder);
        // The wording is the same for every refused right, including deletion and changes to the
        // access list.
        if (c.refused)
            EXPECT_EQ(error, folder.string() + ": open to other users (they may add files to it)");
        else
            EXPECT_EQ(error, "");
    }
}

TEST_F(PrivateFolder, NoFolderOrAnotherUsersIsRefused) {
    const auto file = root / "file";
    std::ofstream(file) << "x";
    // A file and a missing path are told apart by their messages, so a caller can show the user
    // which one it was.
    EXPECT_EQ(Check(file), file.string() + ": not a directory");
    const auto missing = root / "missing";
    EXPECT_EQ(Check(missing), missing.string() + ": cannot be read");

    const auto theirs = root / "theirs";
    ASSERT_TRUE(std::filesystem::create_directory(theirs));
    // Owned by a user of another machine's domain.
    const std::wstring other = L"S-1-5-21-1-2-3-1001";
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(other.c_str(), &sid));
    DWORD size = 0;
    GetFileSecurityW(theirs.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
    // The size was asked for while the user still owned the folder. The other owner's SID may be
    // longer, and the 256 spare bytes leave room for it.
    std::vector<BYTE> sd(size + 256);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // The conditions run from left to right: set the owner, read it back, compare. Giving a folder
    // to someone else needs a privilege that ordinary accounts lack, and a system may ignore the
    // change, so the refusal is tested only once the new owner is confirmed.
    const bool given = SetSecurity(theirs, L"O:" + other, OWNER_SECURITY_INFORMATION) &&
                       GetFileSecurityW(theirs.c_str(), OWNER_SECURITY_INFORMATION, sd.data(),
                                        static_cast<DWORD>(sd.size()), &size) &&
                       GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted) &&
                       owner != nullptr && EqualSid(owner, sid);
    // Freed after the comparison above, which still needs it, and before the skip, which leaves
    // the function.
    LocalFree(sid);
    if (!given)
        GTEST_SKIP() << "the system keeps no folder's owner other than the user";
    EXPECT_EQ(Check(theirs), theirs.string() + ": belongs to another user");
}

}  // namespace
