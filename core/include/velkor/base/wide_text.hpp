#pragma once
// UTF-8 <-> UTF-16 for the Windows build's calls into the wide Win32 API.
#ifdef _WIN32
#include <string>

namespace velkor {

// Malformed input becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace velkor
#endif
