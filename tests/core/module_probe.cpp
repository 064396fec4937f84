// A program that carries the firmware image and loads it only when told to (a line on stdin),
// so that a test can replace its file in between, as an upgrade does under a running program.
#include <iostream>
#include <string>

#include "velkor/image/bin_data.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/build_config.hpp"

int main() {
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    velkor::BinData image;
    std::cout << image.LoadFromResource(velkor::CurrentModuleFileName(), velkor::kEmbeddedImageId)
              << std::endl;
    return 0;
}
