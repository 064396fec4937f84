#pragma once
// A firmware image that may be written to a dock: its bytes and their map together. Only the
// parser makes one, so no map can ever be paired with other bytes, and a copy shares the bytes
// (the map's pointers stay valid for as long as any copy lives).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velkor/image/firmware_map.hpp"

namespace velkor {

class UpdateImage {
public:
    // The image when it is fit to be written, else nothing and (when asked) why not.
    static std::optional<UpdateImage> Parse(const std::uint8_t* data, std::size_t size,
                                            std::vector<std::string>* problems = nullptr);

    const std::uint8_t* data() const { return parsed_->bytes.data(); }
    std::size_t size() const { return parsed_->bytes.size(); }
    const Tps65982FirmwareMap& map() const { return parsed_->map; }

private:
    struct Parsed {
        std::vector<std::uint8_t> bytes;
        Tps65982FirmwareMap map;
    };
    explicit UpdateImage(std::shared_ptr<const Parsed> parsed) : parsed_(std::move(parsed)) {}

    std::shared_ptr<const Parsed> parsed_;
};

}  // namespace velkor
