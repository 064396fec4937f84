#pragma once
// The user's default locale, as the log and the image-file loader switch to it.
#include <locale>

namespace velkor {

// std::locale("") when the user's locale is installed; otherwise "C.UTF-8", then the classic
// "C" locale. A missing locale must not stop the program at start-up.
std::locale UserDefaultLocale();

}  // namespace velkor
