#include "velkor/base/user_locale.hpp"

#include <stdexcept>

namespace velkor {

std::locale UserDefaultLocale() {
    for (const char* name : {"", "C.UTF-8"}) {
        try {
            return std::locale(name);
        } catch (const std::runtime_error&) {
            // Not installed here; try the next one.
        }
    }
    return std::locale::classic();
}

}  // namespace velkor
