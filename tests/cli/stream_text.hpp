#pragma once
// What the program under test wrote into a temporary file that stands for a terminal.
#include <cstdio>
#include <string>

namespace velkorctl::testing {

// Everything written to `file` so far; writing may go on after it (the read ends at the end).
inline std::string StreamText(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

}  // namespace velkorctl::testing
