/*
 * Finds an order for rewriting the dock's two firmware regions and their locating words in which
 * something bootable is left after each erase. ReadDockLayout fills the layout from flash, and
 * CheckRegionBody has to come after it because it relies on the start, length and header stored
 * there. PlanWrites then works on that layout alone, without touching the dock: it plays candidate
 * orders through a BootModel and returns the first that passes, or a refused plan.
 * RegionCopyProblems is a separate test of the image, which PlanWrites does not consult.
 */
#include "velkor/update/write_plan.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <zlib.h>

#include "velkor/update/flash_verify.hpp"

namespace velkor {
namespace {

constexpr std::uint32_t kRegionTag = 0xACE00001;

std::string Hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Half-open byte range: [0x2000, 0x3000) and [0x3000, 0x4000) do not touch. The ends are 64-bit so
// that a 32-bit start plus a length cannot wrap.
struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool Touches(const Span& o) const { return begin < o.end && o.begin < end; }
};

// Widens a range to whole sectors, since flash is erased by the sector. If a sector is 0x1000
// bytes, start 0x2800 with length 0x1000 gives [0x2000, 0x4000).
Span EraseSpan(std::uint64_t start, std::uint64_t length) {
    return {start / kFlashSectorSize * kFlashSectorSize,
            (start + length + kFlashSectorSize - 1) / kFlashSectorSize * kFlashSectorSize};
}

// The copy erases a fixed number of sectors whatever the region's length, so it can reach further
// than EraseSpan for the same start.
Span CopyEraseSpan(std::uint64_t destination) {
    const std::uint64_t begin = destination / kFlashSectorSize * kFlashSectorSize;
    return {begin, begin + std::uint64_t{kCopyRegionSectors} * kFlashSectorSize};
}

// The flash as the controller would see it at power-on, reduced to what decides whether it
// boots: where each pair of locating words points and which copies of a region are intact.
class BootModel {
public:
    explicit BootModel(const DockLayout& dock) {
        for (std::size_t i = 0; i < 2; ++i) {
            const DockRegion& r = dock.regions[i];
            // The slot keeps its address even when the region may not start: a later write at that
            // address makes it bootable without new locating words.
            slots_[i] = r.start;
            if (r.MayStart())
                intact_.push_back({{r.start, std::uint64_t{r.start} + r.length},
                                   static_cast<int>(i),
                                   r.Starts()});
        }
    }

    bool Boots() const { return Starting(nullptr); }

    // An erase: whatever it touches is gone. Returns whether the dock still boots meanwhile.
    bool Erase(const Span& span, std::vector<int>* unproven) {
        // Asked before the copies are dropped, because afterwards nothing would show that a
        // startable one was lost. One touched byte is enough to lose a whole copy.
        const bool lost = Starting([&](const Copy& c) { return c.span.Touches(span); });
        std::erase_if(intact_, [&](const Copy& c) { return c.span.Touches(span); });
        return After(lost, unproven);
    }
    // A region written and read back equal to the image.
    void Written(std::uint32_t start, std::uint32_t length) {
        intact_.push_back({{start, std::uint64_t{start} + length}, -1, true});
    }
    bool EraseWords(int slot, std::vector<int>* unproven) {
        auto& words = slots_[static_cast<std::size_t>(slot)];
        // Only the pointer goes; the copy stays in intact_ and still counts if the other slot
        // holds the same address. The lambda reads *words, so this must run before the reset.
        const bool lost = words && Starting([&](const Copy& c) { return c.span.begin == *words; });
        words.reset();
        return After(lost, unproven);
    }
    void SetWords(int slot, std::uint32_t start) { slots_[static_cast<std::size_t>(slot)] = start; }

private:
    struct Copy {
        Span span;
        int dockRegion = -1;  // the dock's region it was at the start; -1: written by the plan
        bool proven = false;  // body checked, or read back equal to the image
    };

    // Whether a copy that some locating words point at (and that `which` accepts) is intact.
    bool Starting(const std::function<bool(const Copy&)>& which) const {
        for (const auto& slot : slots_)
            for (const Copy& c : intact_)
                if (slot && c.span.begin == *slot && (!which || which(c)))
                    return true;
        return false;
    }

    // After a step that took away a copy the controller might have started, the dock relies on
    // the copies it still points at: unless one of them is proven, each unproven one is named.
    bool After(bool lost, std::vector<int>* unproven) const {
        if (!Boots())
            return false;
        if (!lost || Starting([](const Copy& c) { return c.proven; }))
            return true;
        for (const auto& slot : slots_)
            for (const Copy& c : intact_)
                if (slot && c.span.begin == *slot && c.dockRegion >= 0 &&
                    std::find(unproven->begin(), unproven->end(), c.dockRegion) == unproven->end())
                    unproven->push_back(c.dockRegion);
        return true;
    }

    std::array<std::optional<std::uint32_t>, 2> slots_;
    std::vector<Copy> intact_;
};

const char* StepName(WriteStep step) {
    switch (step) {
    case WriteStep::Region0:
        return "region 0";
    case WriteStep::Words0:
        return "region 0's locating words";
    case WriteStep::Region1:
        return "region 1";
    case WriteStep::Words1:
        return "region 1's locating words";
    }
    return "?";
}

// Walks the plan's steps; false (with the step in *where) at the first moment the dock would
// boot nothing.
bool KeepsABootableRegion(const DockLayout& dock, const Tps65982FirmwareMap& image, WritePlan& plan,
                          std::string* where) {
    BootModel model(dock);
    const std::uint32_t length = image.Region0Length;
    for (const WriteStep step : plan.steps) {
        const bool region = step == WriteStep::Region0 || step == WriteStep::Region1;
        const int index = step == WriteStep::Region0 || step == WriteStep::Words0 ? 0 : 1;
        const std::uint32_t start = index == 0 ? image.Region0Start : image.Region1Start;
        if (region) {
            // The copy's fixed span matters here: it may also take away the other region, which an
            // erase of just the image's length would spare.
            const Span erased =
                index == 0 && plan.copyRegion0 ? CopyEraseSpan(start) : EraseSpan(start, length);
            // Judged before Written adds the new copy, since an interruption between erase and
            // write leaves only the older copies to boot from.
            if (!model.Erase(erased, &plan.unproven)) {
                *where = "the erase of " + std::string(StepName(step)) + " [" + Hex(erased.begin) +
                         ", " + Hex(erased.end) + ")";
                return false;
            }
            model.Written(start, length);
        } else {
            if (!model.EraseWords(index, &plan.unproven)) {
                *where = "the rewrite of " + std::string(StepName(step));
                return false;
            }
            model.SetWords(index, start);
        }
    }
    return true;
}

std::string Describe(const std::vector<WriteStep>& steps) {
    std::string text;
    for (const WriteStep step : steps)
        text += (text.empty() ? "" : ", ") + std::string(StepName(step));
    return text;
}

std::string Describe(const DockLayout& dock) {
    std::string text;
    for (int i = 0; i < 2; ++i) {
        const DockRegion& r = dock.regions[static_cast<std::size_t>(i)];
        // sound is tested first because CheckRegionBody also marks an unsound region Bad without
        // computing a CRC, and that must not be reported as a checksum mismatch.
        const std::string state =
            !r.sound ? " (not bootable)"
            : r.body == DockRegion::Body::Bad
                ? " (damaged: its CRC-32 is wrong)"
                : " (" + Hex(r.length) + " bytes" + (r.Starts() ? ", checked)" : ")");
        text += (i ? ", region " : "region ") + std::to_string(i) + " at " + Hex(r.start) + state;
    }
    return text;
}

}  // namespace

// False means only that a flash read failed, with the layout possibly half filled. A malformed
// region still gives true, and the bodies are not read here.
bool ReadDockLayout(Bridge& bridge, DockLayout& layout, std::uint32_t* failedAt) {
    layout = DockLayout{};
    const std::uint32_t addresses[4] = {kRegion0PointerAddress, kRegion0OffsetAddress,
                                        kRegion1PointerAddress, kRegion1OffsetAddress};
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t word[4];
        if (!ReadFlashRange(bridge, addresses[i], 4, word, {}, failedAt))
            return false;
        layout.words[i] = ReadLe32(word);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        DockRegion& r = layout.regions[i];
        r.start = layout.words[2 * i] + layout.words[2 * i + 1];  // wraps, as on the device
        // A start without room for a header is skipped, which also keeps kFlashSize - r.start from
        // wrapping in the length test below.
        if (r.start >= kFlashSize || kFlashSize - r.start < kRegionHeaderSize)
            continue;
        std::uint8_t* header = r.header.data();
        if (!ReadFlashRange(bridge, r.start, kRegionHeaderSize, header, {}, failedAt))
            return false;
        // In 64 bits: two header words that wrap around 32 bits must not pass as a short length.
        const std::uint64_t length = std::uint64_t{ReadLe32(header + 8)} + ReadLe32(header + 12);
        // The cast can drop bits only from a length the next test rejects: 0xFFFFFFF0 + 0x30 is
        // 0x100000020, stored as 0x20 but not sound. Demanding more than a header there lets
        // CheckRegionBody subtract the header size without wrapping.
        r.length = static_cast<std::uint32_t>(length);
        r.sound = ReadLe32(header) == kRegionTag && length > kRegionHeaderSize &&
                  length <= kFlashSize - r.start;
    }
    return true;
}

// True means the check finished, whatever the verdict in region.body. False means a read failed,
// and body then keeps its earlier value.
bool CheckRegionBody(Bridge& bridge, DockRegion& region,
                     const std::function<void(std::uint32_t, std::uint32_t)>& progress,
                     std::uint32_t* failedAt) {
    if (!region.sound) {
        region.body = DockRegion::Body::Bad;
        return true;
    }
    // The body in pieces of a few reads each, so that nothing but one piece is held.
    const std::uint32_t bodyStart = region.start + kRegionHeaderSize;
    const std::uint32_t bodyLength = region.length - kRegionHeaderSize;
    std::uint8_t piece[kMaxFlashDataBytes * 16];
    uLong crc = crc32(0L, Z_NULL, 0);
    if (progress)
        progress(0, bodyLength);
    for (std::uint32_t done = 0; done < bodyLength;) {
        const auto n = std::min<std::uint32_t>(sizeof piece, bodyLength - done);
        if (!ReadFlashRange(bridge, bodyStart + done, n, piece, {}, failedAt))
            return false;
        crc = crc32(crc, piece, n);
        done += n;
        if (progress)
            progress(done, bodyLength);
    }
    // The header word at offset 16 holds the expected CRC-32, which covers the body but not the
    // header.
    region.body = static_cast<std::uint32_t>(crc) == ReadLe32(region.header.data() + 16)
                      ? DockRegion::Body::Good
                      : DockRegion::Body::Bad;
    return true;
}

// Callers must look at refused before using the steps: a refused plan still lists the usual order,
// region 1 first.
WritePlan PlanWrites(const DockLayout& dock, const Tps65982FirmwareMap& image, bool bridgeCopies,
                     bool rewriteWords0, bool rewriteWords1) {
    WritePlan usual;
    usual.steps.push_back(WriteStep::Region1);
    if (rewriteWords1)
        usual.steps.push_back(WriteStep::Words1);
    usual.steps.push_back(WriteStep::Region0);
    if (rewriteWords0)
        usual.steps.push_back(WriteStep::Words0);
    usual.copyRegion0 = bridgeCopies;
    if (!dock.AnyBootable()) {
        usual.reason =
            "the dock boots no region (" + Describe(dock) + "): " + Describe(usual.steps);
        return usual;
    }
    std::string where;
    if (KeepsABootableRegion(dock, image, usual, &where)) {
        usual.reason = Describe(usual.steps) + " keeps a bootable region (" + Describe(dock) + ")";
        return usual;
    }
    // Every other order of the same steps, in a fixed sequence; region 0 is copied only where
    // region 1 is written before it.
    WritePlan other = usual;
    // next_permutation reaches every order only from the sorted one. If just region 1 can start
    // and the image keeps both addresses, the usual order fails at region 1's erase, while region
    // 0 first passes: region 1 carries the dock until the new region 0 is in place.
    std::sort(other.steps.begin(), other.steps.end());
    do {
        const auto r0 = std::find(other.steps.begin(), other.steps.end(), WriteStep::Region0);
        const auto r1 = std::find(other.steps.begin(), other.steps.end(), WriteStep::Region1);
        other.copyRegion0 = bridgeCopies && r1 < r0;
        std::string unused;
        // Each walk appends to unproven, so entries from the usual order or a rejected one would
        // otherwise stay in this plan.
        other.unproven.clear();
        if (other.steps != usual.steps && KeepsABootableRegion(dock, image, other, &unused)) {
            other.reason = Describe(other.steps) + ": in the usual order " + where +
                           " would leave no bootable region (" + Describe(dock) + ")";
            return other;
        }
    } while (std::next_permutation(other.steps.begin(), other.steps.end()));
    usual.refused = true;
    usual.unproven.clear();
    usual.reason = "no order keeps a bootable region; in the usual one " + where +
                   " would leave none (" + Describe(dock) + ")";
    return usual;
}

// An empty result means the copy's fixed span holds a whole region and stays clear of region 1 and
// the flash's end. Both problems can be reported together.
std::vector<std::string> RegionCopyProblems(const Tps65982FirmwareMap& image) {
    std::vector<std::string> problems;
    const std::uint64_t copyBytes = std::uint64_t{kCopyRegionSectors} * kFlashSectorSize;
    if (image.Region0Length > copyBytes)
        problems.push_back("the regions (" + Hex(image.Region0Length) +
                           " bytes) are longer than the bridge's region copy (" + Hex(copyBytes) +
                           " bytes)");
    const Span erased = CopyEraseSpan(image.Region0Start);
    const Span region1{image.Region1Start, std::uint64_t{image.Region1Start} + image.Region0Length};
    if (erased.Touches(region1) || erased.end > kFlashSize)
        problems.push_back("the bridge's region copy erases [" + Hex(erased.begin) + ", " +
                           Hex(erased.end) + "), which reaches region 1 or past the flash");
    return problems;
}

}  // namespace velkor
