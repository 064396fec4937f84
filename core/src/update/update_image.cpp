/*
 * Turns a raw buffer into an UpdateImage, or into a list of problems when it is empty or does not
 * parse.
 */
#include "velkor/update/update_image.hpp"

namespace velkor {

std::optional<UpdateImage> UpdateImage::Parse(const std::uint8_t* data, std::size_t size,
                                              std::vector<std::string>* problems) {
    std::vector<std::string> found;
    std::optional<UpdateImage> image;
    if (data == nullptr || size == 0) {
        found.push_back("no firmware image is loaded");
    } else {
        auto parsed = std::make_shared<Parsed>();
        // Copied before parsing, so the map is built over bytes that outlive the caller's buffer.
        parsed->bytes.assign(data, data + size);
        found = parsed->map.Parse(parsed->bytes.data(), parsed->bytes.size());
        if (found.empty())
            image = UpdateImage(std::move(parsed));
    }
    if (problems != nullptr)
        *problems = std::move(found);
    return image;
}

}  // namespace velkor
