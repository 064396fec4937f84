#include "velkor/sim/flash.hpp"

#include <algorithm>
#include <cmath>

#include "velkor/sim/protocol.hpp"

namespace velkor::sim {

namespace {

std::uint32_t Address(std::span<const std::uint8_t> out) {
    return ((static_cast<std::uint32_t>(out[1]) << 16) | (static_cast<std::uint32_t>(out[2]) << 8) |
            out[3]) &
           (Flash::kSize - 1);
}

}  // namespace

Duration FlashTimings::PageProgram(std::uint32_t bytes) const {
    const std::int64_t n = std::clamp<std::int64_t>(bytes, 1, Flash::kPageSize);
    return byte_program + (page_program - byte_program) * (n - 1) / (Flash::kPageSize - 1);
}

Flash::Flash(FlashTimings timings) : timings_(timings), mem_(kSize, 0xFF) {}

void Flash::Load(std::span<const std::uint8_t> image) {
    std::fill(mem_.begin(), mem_.end(), std::uint8_t{0xFF});
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), kSize), mem_.begin());
    ops_.clear();
}

void Flash::SetProtectionBits(std::uint8_t bits) {
    status_nv_ = static_cast<std::uint8_t>(bits & (kFlashStatusBpMask | kFlashStatusSrwd));
}

void Flash::AddStuckBits(std::uint32_t address, std::uint8_t mask) {
    if (address < kSize)
        stuck_.emplace_back(address, mask);
}

bool Flash::IsProtected(std::uint32_t address) const {
    // 16 blocks of 64 KiB; BP 1..4 protect the top 1, 2, 4, 8 blocks, 5..7 all of them.
    const unsigned bp = (status_nv_ & kFlashStatusBpMask) >> 2;
    if (bp == 0)
        return false;
    if (bp >= 5)
        return true;
    const std::uint32_t protected_blocks = 1u << (bp - 1);
    const std::uint32_t block = (address & (kSize - 1)) / kBlockSize;
    return block >= 16 - protected_blocks;
}

bool Flash::Busy(Duration t) {
    Retire(t);
    return stuck_busy_ || t < busy_until_;
}

std::uint8_t Flash::Status(Duration t) {
    std::uint8_t s = status_nv_;
    if (wel_)
        s |= kFlashStatusWel;
    if (Busy(t))
        s |= kFlashStatusWip;
    return s;
}

void Flash::Transfer(std::span<const std::uint8_t> out, std::span<std::uint8_t> in, Duration t) {
    std::fill(in.begin(), in.end(), std::uint8_t{0xFF});
    if (out.empty())
        return;
    const std::uint8_t op = out[0];
    if (op == kFlashOpReadStatus) {
        // The status register is shifted out again and again for as long as the clock runs.
        const std::uint8_t status = Status(t);
        std::fill(in.begin(), in.end(), status);
        return;
    }
    if (Busy(t))
        return;  // everything but a status read is ignored while an operation runs

    switch (op) {
    case kFlashOpReadId: {
        const std::uint8_t id[3] = {kFlashManufacturerId, kFlashMemoryType, kFlashMemoryDensity};
        // Bytes clocked while the opcode's own tail is still sent are lost to the host.
        for (std::size_t i = 0; i < in.size(); ++i) {
            const std::size_t k = out.size() - 1 + i;
            if (k < 3)
                in[i] = id[k];
        }
        break;
    }
    case kFlashOpRead: {
        if (out.size() < 4)
            break;
        std::uint32_t a = Address(out);
        // Bytes sent after the address already clock data out; the host never sees them.
        a = (a + static_cast<std::uint32_t>(out.size() - 4)) & (kSize - 1);
        for (auto& b : in) {
            b = mem_[a];
            a = (a + 1) & (kSize - 1);
        }
        break;
    }
    case kFlashOpWriteEnable:
        wel_ = true;
        break;
    case kFlashOpWriteDisable:
        wel_ = false;
        break;
    case kFlashOpPageProgram:
        if (out.size() < 5 || !in.empty() || !wel_)
            break;
        PageProgram(Address(out), out.subspan(4), t);
        break;
    case kFlashOpSectorErase:
    case kFlashOpBlockErase32:
    case kFlashOpBlockErase: {
        // Chip select must rise right after the last address byte, else the command is dropped.
        if (out.size() != 4 || !in.empty() || !wel_)
            break;
        std::uint32_t size = kSectorSize;
        Duration d = timings_.sector_erase;
        if (op == kFlashOpBlockErase32) {
            size = kBlockSize / 2;
            d = timings_.block_erase / 2;
        } else if (op == kFlashOpBlockErase) {
            size = kBlockSize;
            d = timings_.block_erase;
        }
        Erase(Address(out) & ~(size - 1), size, d, t);
        break;
    }
    case kFlashOpWriteStatus: {
        if (out.size() != 2 || !in.empty() || !wel_)
            break;
        if ((status_nv_ & kFlashStatusSrwd) && wp_low_)
            break;  // hardware protected mode
        status_nv_ = static_cast<std::uint8_t>(out[1] & (kFlashStatusBpMask | kFlashStatusSrwd));
        wel_ = false;
        Begin(Op{tag_, t, t, 0, 0, 0, false, {}}, timings_.write_status);
        break;
    }
    default:
        break;  // unknown opcodes are ignored
    }
}

void Flash::PageProgram(std::uint32_t address, std::span<const std::uint8_t> data, Duration t) {
    const std::uint32_t page = address & ~(kPageSize - 1);
    if (IsProtected(page))
        return;
    // The page buffer: a run past the page's end wraps to its start; only the newest 256 bytes
    // count.
    std::uint8_t buffer[kPageSize];
    bool touched[kPageSize] = {};
    std::fill(std::begin(buffer), std::end(buffer), std::uint8_t{0xFF});
    std::uint32_t offset = address & (kPageSize - 1);
    for (std::uint8_t b : data) {
        buffer[offset] = b;
        touched[offset] = true;
        offset = (offset + 1) & (kPageSize - 1);
    }
    Op op{tag_, t, t, page, address & (kPageSize - 1), 0, true, {}};
    op.before.assign(mem_.begin() + page, mem_.begin() + page + kPageSize);
    op.count = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), kPageSize));
    for (const auto& [a, mask] : stuck_) {
        if (a >= page && a < page + kPageSize)
            buffer[a - page] |= mask;
    }
    for (std::uint32_t o = 0; o < kPageSize; ++o) {
        if (touched[o])
            mem_[page + o] &= buffer[o];  // programming only clears bits
    }
    wel_ = false;
    const Duration duration = timings_.PageProgram(op.count);
    Begin(std::move(op), duration);
}

void Flash::Erase(std::uint32_t address, std::uint32_t size, Duration duration, Duration t) {
    for (std::uint32_t a = address; a < address + size; a += kSectorSize) {
        if (IsProtected(a))
            return;  // a protected part refuses the whole erase
    }
    Op op{tag_, t, t, address, 0, size, false, {}};
    op.before.assign(mem_.begin() + address, mem_.begin() + address + size);
    std::fill_n(mem_.begin() + address, size, std::uint8_t{0xFF});
    wel_ = false;
    Begin(std::move(op), duration);
}

void Flash::Begin(Op op, Duration duration) {
    op.start = op.end = std::max(op.start, busy_until_);
    op.end = op.start + duration;
    busy_until_ = op.end;
    ops_.push_back(std::move(op));
}

void Flash::Retire(Duration t) {
    // Keep what may still be cut: operations under way and those of the current tag.
    while (!ops_.empty() && ops_.front().end <= t && ops_.front().tag != tag_)
        ops_.pop_front();
}

void Flash::Undo(const Op& op, double fraction_done) {
    fraction_done = std::clamp(fraction_done, 0.0, 1.0);
    const auto keep = static_cast<std::uint32_t>(std::floor(fraction_done * op.count));
    for (std::uint32_t i = keep; i < op.count; ++i) {
        const std::uint32_t at = op.in_page ? (op.first + i) & (kPageSize - 1) : i;
        mem_[op.base + at] = op.before[at];
    }
}

void Flash::PowerCut(Duration t) {
    for (auto it = ops_.rbegin(); it != ops_.rend(); ++it) {
        if (it->end <= t)
            continue;
        const auto span = (it->end - it->start).count();
        const double done =
            span > 0 ? static_cast<double>((t - it->start).count()) / static_cast<double>(span)
                     : 1.0;
        Undo(*it, done);
    }
    ops_.clear();
    busy_until_ = t;
    wel_ = false;
}

void Flash::CutTagged(std::uint64_t tag) {
    std::vector<const Op*> tagged;
    for (const auto& op : ops_) {
        if (op.tag == tag && op.count > 0)
            tagged.push_back(&op);
    }
    // Cut in the middle of the work: half of one operation, or in the middle one of a series.
    const double cut = static_cast<double>(tagged.size() / 2) + 0.5;
    for (std::size_t i = tagged.size(); i > 0; --i)
        Undo(*tagged[i - 1], cut - static_cast<double>(i - 1));
    std::erase_if(ops_, [tag](const Op& op) { return op.tag == tag; });
}

void Flash::PowerUp() {
    ops_.clear();
    wel_ = false;
    busy_until_ = Duration::zero();
}

}  // namespace velkor::sim
