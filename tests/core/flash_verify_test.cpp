// Reading the flash back and checking it against the image, on a virtual dock in virtual time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "update_rig.hpp"
#include "velkor/update/flash_verify.hpp"

namespace velkor::testing {
namespace {

// Expected at index 1 of each request ReadFlashRange sends; index 2 holds the piece length.
constexpr std::uint8_t kCmdSpiRead = 0x11;

// The window's side of the pair: writes on first, reads on second; `inFlight` requests at once.
Bridge WindowBridge(UpdateRig& rig, int inFlight = 1) {
    // The handles are copied from the rig here, so rig.Open() has to come before this call, and
    // the bridge is of no use after rig.Close().
    BridgeIo io;
    io.env = rig.env;
    io.write_handle = rig.handles.first;
    io.read_handle = rig.handles.second;
    io.window = inFlight;
    return Bridge(io);
}

// A rig whose dock was just updated to the new image.
struct UpdatedDock {
    // Checks here are EXPECT because gtest's ASSERT macros cannot be used in a constructor. A
    // failed update is therefore recorded, but the test body still runs.
    explicit UpdatedDock(std::uint16_t bridgeVersion = 120)
        : rig(DockWithOldFirmware(bridgeVersion)) {
        EXPECT_TRUE(rig.QueryDevice());
        EXPECT_EQ(rig.Run(), kReportSucceeded);
        EXPECT_TRUE(rig.FlashHoldsImage());
        // Opened last, so the handles that Verify and WindowBridge take from the rig are ready
        // when the test body starts.
        EXPECT_TRUE(rig.Open());
    }
    // The destructor body runs before members are destroyed, so the rig is still whole when it is
    // closed, also when an ASSERT leaves the test early.
    ~UpdatedDock() { rig.Close(); }

    // Builds a new bridge for each call and compares against the rig's own image and map, the ones
    // the constructor updated the dock with.
    VerifyResult Verify(int inFlight = 1) {
        Bridge bridge = WindowBridge(rig, inFlight);
        return VerifyFlash(bridge, rig.image.data(), rig.image.size(), rig.imageMap);
    }
    // The dock's flash with one byte changed.
    void Corrupt(std::uint32_t address) {
        std::vector<std::uint8_t> flash = rig.dock->FlashBytes();
        // XOR with a nonzero value changes the byte whatever it held. The edit is made on a local
        // copy, so it reaches the dock only through LoadFlash.
        flash[address] ^= 0x5A;
        rig.dock->LoadFlash(flash);
    }
    // Four locating words of 4 bytes each, plus both regions, which have the same length. With
    // regions of 0xF514 (62740) bytes this is 16 + 2 * 62740 = 125496.
    std::uint32_t WrittenBytes() const { return 16 + 2 * rig.imageMap.Region0Length; }

    UpdateRig rig;
};

TEST(ReadFlashRange, ReadsInPiecesOfAtMost56BytesWithProgress) {
    UpdateRig rig;
    ASSERT_TRUE(rig.Open());
    Bridge bridge = WindowBridge(rig);
    // Counted after Open, so the exchanges looked at below are those of the read alone.
    const std::uint64_t before = rig.dock->Exchanges().size();
    std::vector<std::uint8_t> out(200);
    std::vector<std::uint32_t> seen;
    // The range runs from 0x1FF0 to 0x20B7, so it starts off any round boundary and crosses
    // 0x2000, where region 0 begins.
    ASSERT_TRUE(ReadFlashRange(bridge, 0x1FF0, 200, out.data(),
                               [&](std::uint32_t done, std::uint32_t total) {
                                   EXPECT_EQ(total, 200u);
                                   seen.push_back(done);
                               }));
    const std::vector<std::uint8_t> flash = rig.dock->FlashBytes();
    EXPECT_TRUE(std::equal(out.begin(), out.end(), flash.begin() + 0x1FF0));
    // Progress is cumulative: three full pieces of 56 make 168, and the last piece carries the
    // remaining 32 bytes.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{56, 112, 168, 200}));
    const auto exchanges = rig.ExchangesSince(before);
    ASSERT_EQ(exchanges.size(), 4u);
    for (const auto& e : exchanges) {
        EXPECT_EQ(e.request[1], kCmdSpiRead);
        EXPECT_LE(e.request[2], 56);
    }
    // The last request starts where the three full pieces end, which shows that the address
    // advances by the bytes already asked for.
    EXPECT_EQ(SpiAddress(exchanges.back()), 0x1FF0u + 168u);
    rig.Close();
}

TEST(ReadFlashRange, WholeFlashMatchesTheDock) {
    UpdateRig rig;
    ASSERT_TRUE(rig.Open());
    Bridge bridge = WindowBridge(rig);
    std::vector<std::uint8_t> out(kFlashSize);
    // No progress callback is passed: it is optional, as is the failed address.
    ASSERT_TRUE(ReadFlashRange(bridge, 0, kFlashSize, out.data()));
    EXPECT_EQ(out, rig.dock->FlashBytes());
    rig.Close();
}

TEST(ReadFlashRange, RefusesRangesPastTheFlashWithoutAsking) {
    UpdateRig rig;
    ASSERT_TRUE(rig.Open());
    Bridge bridge = WindowBridge(rig);
    const std::uint64_t before = rig.dock->Exchanges().size();
    std::vector<std::uint8_t> out(64);
    std::uint32_t failedAt = 0;
    // This range starts inside the flash but ends 16 bytes past it.
    EXPECT_FALSE(ReadFlashRange(bridge, kFlashSize - 16, 32, out.data(), {}, &failedAt));
    // In 32 bits 0xFFFFFFF0 + 32 wraps round to 0x10, which looks like a small valid end. A bounds
    // check that simply adds the two would let this range through.
    EXPECT_FALSE(ReadFlashRange(bridge, 0xFFFFFFF0u, 32, out.data(), {}, &failedAt));
    // An unchanged count proves the refusal came before any request was sent.
    EXPECT_EQ(rig.dock->Exchanges().size(), before);
    rig.Close();
}

// A read whose answer is missing or foreign, in lock-step and with two requests in flight: the
// same address, and progress only for the pieces whose answers came.
struct FailedRead {
    sim::Fault::Kind kind;
    int inFlight;
};

class ReadFlashRangeFailure : public ::testing::TestWithParam<FailedRead> {};

TEST_P(ReadFlashRangeFailure, StopsAtTheFirstReadWhoseAnswerFailed) {
    UpdateRig rig;
    ASSERT_TRUE(rig.Open());
    Bridge bridge = WindowBridge(rig, GetParam().inFlight);
    const std::uint64_t before = rig.dock->Exchanges().size();
    // Faults are placed by exchange number, counted from 1 over the dock's whole life, so before +
    // 3 is the third request of this read.
    rig.dock->AddFault(FaultAt(GetParam().kind, before + 3));
    // 1000 bytes take 18 pieces, so the failure falls well inside the range and the pipelined
    // cases still have pieces left to ask for after it.
    std::vector<std::uint8_t> out(1000);
    std::vector<std::uint32_t> seen;
    std::uint32_t failedAt = 0;
    EXPECT_FALSE(ReadFlashRange(
        bridge, 0x100, 1000, out.data(),
        [&](std::uint32_t done, std::uint32_t) { seen.push_back(done); }, &failedAt));
    // The third read, at 0x100 + 2 * 56.
    EXPECT_EQ(failedAt, 0x170u);
    // Two answered pieces give 56 and 112. With two requests in flight, a later one may already be
    // out when the third fails, but it must not add to the progress.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{56, 112}));
    rig.Close();
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadFlashRangeFailure,
                         ::testing::Values(FailedRead{sim::Fault::Kind::NoAnswer, 1},
                                           FailedRead{sim::Fault::Kind::NoAnswer, 2},
                                           FailedRead{sim::Fault::Kind::WrongEcho, 1},
                                           FailedRead{sim::Fault::Kind::WrongEcho, 2}),
                         [](const auto& param) {
                             // gtest accepts only letters, digits and underscores here and needs
                             // each name to be unique, so both fields go into it.
                             return std::string(param.param.kind == sim::Fault::Kind::NoAnswer
                                                    ? "Missing"
                                                    : "Foreign") +
                                    (param.param.inFlight == 1 ? "LockStep" : "Pipelined");
                         });

class VerifyAfterUpdate : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(VerifyAfterUpdate, AnUpdatedDockMatchesItsImage) {
    UpdatedDock d(GetParam());
    const VerifyResult r = d.Verify();
    EXPECT_EQ(r.outcome, VerifyResult::Outcome::Match) << r.Line();
    EXPECT_EQ(r.bytesCompared, d.WrittenBytes());
    EXPECT_EQ(r.Line(),
              "Verify OK: " + std::to_string(d.WrittenBytes()) + " bytes match the image.");
}

// Bridges that program region 0 and bridges that copy region 1 onto it.
INSTANTIATE_TEST_SUITE_P(Bridges, VerifyAfterUpdate, ::testing::Values(100, 112, 113, 120));

struct Corruption {
    // Absolute flash address, used both as the index of the byte to change and as the address the
    // result must report.
    std::uint32_t address;
    const char* span;  // nullptr: outside what an update writes, so not looked at
};

class VerifyCorruptedFlash : public ::testing::TestWithParam<Corruption> {};

TEST_P(VerifyCorruptedFlash, NamesTheFirstDifferingAddress) {
    const Corruption c = GetParam();
    UpdatedDock d;
    // Read before Corrupt overwrites it. The update left the flash equal to the image, so this is
    // also the byte the verifier should expect.
    const std::uint8_t good = d.rig.dock->FlashBytes()[c.address];
    d.Corrupt(c.address);
    const VerifyResult r = d.Verify();
    if (c.span == nullptr) {
        EXPECT_EQ(r.outcome, VerifyResult::Outcome::Match) << r.Line();
        return;
    }
    // ASSERT, because the address, span and byte values below describe a difference and mean
    // nothing for another outcome.
    ASSERT_EQ(r.outcome, VerifyResult::Outcome::Differs);
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.span, c.span);
    EXPECT_EQ(r.expected, good);
    // The mask must stay the same as the one in UpdatedDock::Corrupt.
    EXPECT_EQ(r.actual, static_cast<std::uint8_t>(good ^ 0x5A));
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", c.address);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test and
    // the text after the span is left unchecked.
    EXPECT_EQ(r.Line().rfind(
                  "WARNING: Verify failed at " + std::string(address) + " (" + c.span + ")", 0),
              0u)
        << r.Line();
}

// The addresses sit on the edges: 0xF513 is the last byte of a region and 0xF514 the first one
// past it. 0x0FFF and 0x1002 lie inside a locating word, so the reported address must be that of
// the byte, not of the word.
INSTANTIATE_TEST_SUITE_P(
    Bytes, VerifyCorruptedFlash,
    ::testing::Values(Corruption{0x0000, "Region0Pointer"}, Corruption{0x0FFF, "Region0Offset"},
                      Corruption{0x1002, "Region1Pointer"}, Corruption{0x1FFC, "Region1Offset"},
                      Corruption{0x12000, "region 1"}, Corruption{0x12000 + 0xF513, "region 1"},
                      Corruption{0x2000 + 0x34, "region 0"},
                      Corruption{0x2000 + 0xF513, "region 0"},
                      // Not written by an update: the rest of the locating sectors and the end
                      Corruption{0x0800, nullptr}, Corruption{0x12000 + 0xF514, nullptr}));

class VerifyReadFailure : public ::testing::TestWithParam<int> {};

TEST_P(VerifyReadFailure, NamesTheReadThatFailed) {
    UpdatedDock d;
    const std::uint64_t before = d.rig.dock->Exchanges().size();
    // The four locating words take reads 1 to 4 and region 1 comes next, so read 10 is its sixth
    // piece, at offset 5 * 56 = 280 (0x118). Changing the order of the spans or the piece size
    // moves the expected address.
    d.rig.dock->AddFault(FaultAt(sim::Fault::Kind::NoAnswer, before + 10));
    const VerifyResult r = d.Verify(GetParam());
    EXPECT_EQ(r.outcome, VerifyResult::Outcome::ReadFailed);
    EXPECT_EQ(r.span, "region 1");
    EXPECT_EQ(r.address, d.rig.imageMap.Region1Start + 5 * 56);
    EXPECT_EQ(r.Line(), "WARNING: Verify failed: cannot read the flash at 0x00012118 (region 1)");
}

// Lock-step, and two requests in flight.
INSTANTIATE_TEST_SUITE_P(Requests, VerifyReadFailure, ::testing::Values(1, 2));

TEST(VerifyFlash, RefusesAnImageItsMapDoesNotDescribeWithoutAsking) {
    UpdatedDock d;
    const std::uint64_t before = d.rig.dock->Exchanges().size();
    Bridge bridge = WindowBridge(d.rig);
    // Three mismatches follow: a default-constructed map, an image of 0x2000 bytes, shorter than a
    // single region, and no image at all.
    const Tps65982FirmwareMap empty;
    EXPECT_EQ(VerifyFlash(bridge, d.rig.image.data(), d.rig.image.size(), empty).outcome,
              VerifyResult::Outcome::BadImage);
    EXPECT_EQ(VerifyFlash(bridge, d.rig.image.data(), 0x2000, d.rig.imageMap).outcome,
              VerifyResult::Outcome::BadImage);
    EXPECT_EQ(VerifyFlash(bridge, nullptr, 0, d.rig.imageMap).outcome,
              VerifyResult::Outcome::BadImage);
    EXPECT_EQ(d.rig.dock->Exchanges().size(), before);
}

TEST(VerifyFlash, ProgressCoversEverySpanOnce) {
    UpdatedDock d;
    Bridge bridge = WindowBridge(d.rig);
    std::uint32_t last = 0;
    bool monotone = true;
    const VerifyResult r =
        VerifyFlash(bridge, d.rig.image.data(), d.rig.image.size(), d.rig.imageMap,
                    [&](std::uint32_t done, std::uint32_t total) {
                        // The comparison is strict, so a repeated or backward step fails, as does
                        // a first call with 0. Together with the final check on last, this rules
                        // out a span being counted twice or left out.
                        monotone = monotone && done > last && total == d.WrittenBytes();
                        last = done;
                    });
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(monotone);
    EXPECT_EQ(last, d.WrittenBytes());
}

}  // namespace
}  // namespace velkor::testing
