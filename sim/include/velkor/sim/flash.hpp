#pragma once
// MX25L8006E serial flash (1 MiB) as the bridge sees it over SPI: one call per chip-select
// cycle. Busy times are stamped on the caller's timeline, so the same model serves instant,
// virtual and real time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace velkor::sim {

using Duration = std::chrono::nanoseconds;

// Typical times of the Macronix MX25L8006E datasheet (AC characteristics): tPP, page program
// cycle time, 1.4 ms for a whole page of 256 bytes; tBP, byte program (one byte through the
// page program command), 9 us; tSE 60 ms; tBE 0.7 s.
struct FlashTimings {
    Duration page_program = std::chrono::microseconds(1400);
    Duration byte_program = std::chrono::microseconds(9);
    Duration sector_erase = std::chrono::milliseconds(60);
    Duration block_erase = std::chrono::milliseconds(700);
    Duration write_status = std::chrono::milliseconds(10);

    // A page program of n bytes (1 to 256). The datasheet gives the two ends, tBP for one byte
    // and tPP for a whole page; in between the time grows linearly with the bytes programmed.
    Duration PageProgram(std::uint32_t bytes) const;
};

class Flash {
public:
    static constexpr std::uint32_t kSize = 1u << 20;
    static constexpr std::uint32_t kSectorSize = 4096;
    static constexpr std::uint32_t kBlockSize = 65536;
    static constexpr std::uint32_t kPageSize = 256;

    explicit Flash(FlashTimings timings = {});

    // One SPI transaction at time t: `out` is shifted in (opcode first), then in.size() bytes
    // are clocked out into `in`. The command takes effect when chip select rises. Bytes the
    // flash does not drive read 0xFF.
    void Transfer(std::span<const std::uint8_t> out, std::span<std::uint8_t> in, Duration t);

    std::uint8_t Status(Duration t);
    bool Busy(Duration t);
    // When the operation under way ends (meaningless while stuck busy).
    Duration BusyUntil() const { return busy_until_; }

    // Contents with every finished operation applied (operations are applied when issued; the
    // timeline only matters for a power cut).
    const std::vector<std::uint8_t>& Bytes() const { return mem_; }
    // Replaces the contents: erased flash, then `image` from address 0 (cut at 1 MiB).
    void Load(std::span<const std::uint8_t> image);

    // Power: a cut at time t leaves operations still under way partly done; power-up clears
    // the volatile state (write enable latch, busy).
    void PowerCut(Duration t);
    void PowerUp();

    // Cuts the operations that were started under `tag` (see SetOpTag) halfway through their
    // combined work, whatever the time: a page program keeps half its bytes, an erase sequence
    // keeps its first half of sectors and leaves the middle one mixed.
    void CutTagged(std::uint64_t tag);
    // Label for operations started from now on (the bridge passes its report number).
    void SetOpTag(std::uint64_t tag) { tag_ = tag; }

    // Faults and pins.
    void SetStuckBusy(bool stuck) { stuck_busy_ = stuck; }
    // WP# held low: with SRWD set the status register cannot be written.
    void SetWriteProtectPin(bool low) { wp_low_ = low; }
    // Non-volatile status bits (BP0..BP2, SRWD) as if written earlier.
    void SetProtectionBits(std::uint8_t bits);

    // A worn cell: programming cannot clear the bits of mask at address (erase still sets them).
    void AddStuckBits(std::uint32_t address, std::uint8_t mask);
    void ClearStuckBits() { stuck_.clear(); }

    // Whether an address is covered by the block-protect bits.
    bool IsProtected(std::uint32_t address) const;

    void SetTimings(const FlashTimings& t) { timings_ = t; }
    const FlashTimings& timings() const { return timings_; }

private:
    // An operation and the bytes as they were before it: a run of `count` bytes from `base`,
    // or, for a page program, from offset `first` of the page at `base`, wrapping in the page.
    struct Op {
        std::uint64_t tag = 0;
        Duration start{};
        Duration end{};
        std::uint32_t base = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        bool in_page = false;
        std::vector<std::uint8_t> before;
    };

    void Retire(Duration t);
    void Begin(Op op, Duration duration);
    void Undo(const Op& op, double fraction_done);
    void PageProgram(std::uint32_t address, std::span<const std::uint8_t> data, Duration t);
    void Erase(std::uint32_t address, std::uint32_t size, Duration duration, Duration t);

    FlashTimings timings_;
    std::vector<std::uint8_t> mem_;
    std::uint8_t status_nv_ = 0;  // BP and SRWD bits
    bool wel_ = false;
    bool stuck_busy_ = false;
    bool wp_low_ = false;
    Duration busy_until_{};
    std::uint64_t tag_ = 0;
    std::deque<Op> ops_;  // recent operations, kept while they may still be cut
    std::vector<std::pair<std::uint32_t, std::uint8_t>> stuck_;  // address, bits that stay 1
};

}  // namespace velkor::sim
