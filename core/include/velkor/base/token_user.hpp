#pragma once
// Who a process runs as, for the Windows build's checks of folders and pipe servers.
#ifdef _WIN32
#include <windows.h>

#include <vector>

namespace velkor {

// The process's token's TokenUser, as the whole TOKEN_USER; empty when it cannot be read.
std::vector<BYTE> TokenUserOf(HANDLE process);

// The user's SID inside a non-empty TokenUserOf answer (it points into that buffer).
inline PSID SidOf(std::vector<BYTE>& tokenUser) {
    return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

}  // namespace velkor
#endif
