// The controller queries against a scripted dock: version, source capabilities and maximum
// power, the flash's locating words and region header, with their retries, pauses and texts.
#include <gtest/gtest.h>

#include <map>

#include "link_fixture.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/controller_queries.hpp"

namespace velkor::testing {
namespace {

using Kind = FakeBackend::Call::Kind;

// Packs a fixed-supply PDO as USB Power Delivery lays it out: current in bits 0 to 9 in steps of
// 10 mA, voltage above it in steps of 50 mV. Pdo(400, 325) is 20 V at 3.25 A, so 65 W. Nothing is
// masked, so a current above 1023 steps would run into the voltage.
std::uint32_t Pdo(std::uint32_t volts50mV, std::uint32_t amps10mA) {
    return (volts50mV << 10) | amps10mA;
}

// A controller behind the bridge, and its flash (erased where not written).
struct ScriptedController {
    // Register 0x0F in wire order: byte 0 is the third version field, byte 1 the second, bytes 2
    // and 3 the first with its low byte leading. These four read as 1.11.9.
    std::vector<std::uint8_t> reg0F{0x09, 0x11, 0x01, 0x00};
    // The version takes the first two bytes, in swapped order: byte 1 is printed before byte 0,
    // which gives "_00.01".
    std::vector<std::uint8_t> reg06{0x01, 0x00, 0, 0, 0, 0, 0, 0};
    // Sent as the count byte whatever the size of `pdos`, so a test can announce an empty list
    // while the PDO bytes are still in the answer.
    std::uint8_t pdoCount = 2;
    std::vector<std::uint32_t> pdos{Pdo(100, 300), Pdo(400, 325)};
    std::map<std::uint32_t, std::uint8_t> flash;
    // Start address of each flash read that reached this controller, in order. A `respond` hook
    // that refuses a read without calling the controller leaves no entry here.
    std::vector<std::uint32_t> flashReads;

    // Stores the word low byte first, as the queries decode it: 0x2000 written at address 0 puts
    // 0x20 at address 1.
    void Word(std::uint32_t address, std::uint32_t value) {
        for (std::uint32_t i = 0; i < 4; ++i)
            flash[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    // Plays one exchange. The answer starts as a copy of the request, so the leading bytes echo
    // the command as the queries demand, and a command not modelled here comes back unchanged.
    // Register reads (0x14) then get a length in byte 5 and data from byte 6; flash reads (0x11
    // with 0x03 in byte 4) get data from byte 8.
    std::optional<Report> operator()(const Report& request) {
        Report a = request;
        if (request[1] == 0x14) {
            const std::uint8_t reg = request[4];
            // The request's count is one more than the data length: 0x05 for register 0x0F gives 4
            // here, 0x09 for register 0x06 gives 8.
            a[5] = static_cast<std::uint8_t>(request[2] - 1);
            if (reg == 0x0F)
                std::copy(reg0F.begin(), reg0F.end(), a.begin() + 6);
            else if (reg == 0x06)
                std::copy(reg06.begin(), reg06.end(), a.begin() + 6);
            else if (reg == 0x32) {
                a[6] = pdoCount;
                // Two header bytes sit between the count and the first PDO, which therefore starts
                // at byte 9. Their values differ so that a swap would show.
                a[7] = 0x12, a[8] = 0x34;
                // PDO i fills bytes 9 + 4i to 12 + 4i; one that would not fit whole is left out,
                // which keeps a long list inside the report.
                for (std::size_t i = 0; i < pdos.size() && 9 + 4 * i + 3 < a.size(); ++i)
                    for (std::size_t k = 0; k < 4; ++k)
                        a[9 + 4 * i + k] = static_cast<std::uint8_t>(pdos[i] >> (8 * k));
            }
        } else if (request[1] == 0x11 && request[4] == 0x03) {
            // The address travels high byte first, unlike the words stored in the flash: 0x00 0x20
            // 0x00 means 0x2000.
            const std::uint32_t address =
                (std::uint32_t{request[5]} << 16) | (std::uint32_t{request[6]} << 8) | request[7];
            flashReads.push_back(address);
            for (std::uint32_t i = 0; i < request[2]; ++i) {
                // Addresses wrap at 24 bits, so a read from 0xFFFFFE continues at address 0 after
                // two bytes.
                const auto it = flash.find((address + i) & 0xFFFFFFu);
                a[8 + i] = it == flash.end() ? 0xFF : it->second;
            }
        }
        return a;
    }
};

class QueriesTest : public LinkTest {
protected:
    QueriesTest() {
        // The hook looks `ctl` up at the time of the exchange, so a test may still change
        // registers and flash after construction.
        backend.respond = [this](const Report& r) { return ctl(r); };
        pair = {10, 11};  // the window's pair, already open for the direct queries
    }
    // Builds a fresh object over the fixture's `figures` and `pair`, so the results outlive the
    // temporary and successive calls in a test work on the same record.
    ControllerQueries Queries(const std::string& path = "/dev/hidraw7#vid_10c4&pid_87e1") {
        return ControllerQueries(env, rec, figures, pair, path);
    }
    // Answers `target` with byte `index` changed.
    void CorruptAnswer(std::uint8_t reg, std::size_t index) {
        // Replaces the previous hook, so a second call does not add to the first. Flash reads and
        // other registers still get the right answer.
        backend.respond = [this, reg, index](const Report& r) {
            auto a = ctl(r);
            // Flipping one bit makes the byte differ from the expected one whatever it held.
            if (r[1] == 0x14 && r[4] == reg)
                (*a)[index] ^= 0x01;
            return a;
        };
    }

    ScriptedController ctl;
    ControllerFigures figures;
    // Writes go to `first`, reads to `second`. Tests of the queries that open the device
    // themselves empty this beforehand.
    HidHandlePair pair;
};

TEST_F(QueriesTest, VersionExample) {
    EXPECT_TRUE(Queries().GetCurrentFirmwareVersion());
    EXPECT_EQ(figures.CurrentVersion, (FirmwareVersion{1, 0x11, 0x09, 0x00, 0x01}));
    EXPECT_EQ(figures.CurrentVersionText, "1.11.9_00.01");
    EXPECT_EQ(Log(),
              (std::vector<LogEntry>{{"GetCurrentFirmwareVersion", "version= 1.11.9_00.01"}}));
    ASSERT_EQ(backend.requests.size(), 2u);
    EXPECT_EQ(backend.requests[0], MakeReport({3, 0x14, 0x05, 0x71, 0x0F}));
    EXPECT_EQ(backend.requests[1], MakeReport({3, 0x14, 0x09, 0x71, 0x06}));
    // The two handles must not trade places: requests leave on the first, answers are fetched from
    // the second.
    for (const auto& call : backend.calls) {
        if (call.kind == Kind::Write) {
            EXPECT_EQ(call.handle, pair.first);
        } else if (call.kind == Kind::Read) {
            EXPECT_EQ(call.handle, pair.second);
        }
    }
}

// Distinct bytes show which one feeds which field: 0x34 0x12 becomes 1234, and 0x16 0x02 becomes
// 02.16. The text is hexadecimal; the third field is not padded (A), while the last two have two
// digits. The 0xEE filler must not appear.
TEST_F(QueriesTest, VersionFieldsUseTheirBytes) {
    ctl.reg0F = {0x0A, 0x12, 0x34, 0x12};
    ctl.reg06 = {0x16, 0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_TRUE(Queries().GetCurrentFirmwareVersion());
    EXPECT_EQ(figures.CurrentVersion, (FirmwareVersion{0x1234, 0x12, 0x0A, 0x02, 0x16}));
    EXPECT_EQ(figures.CurrentVersionText, "1234.12.A_02.16");
}

// One broken exchange of the version query: `write` set makes sending the request fail, otherwise
// the request goes out and gets no answer.
struct VersionFailure {
    int exchange;  // 0: register 0x0F, 1: register 0x06
    bool write;
    std::string text;
};

class VersionFailureTest : public QueriesTest,
                           public ::testing::WithParamInterface<VersionFailure> {};

TEST_P(VersionFailureTest, LogsItsTextAndKeepsTheMembers) {
    // The whole report is compared, so the other register's exchange still works and the failure
    // falls exactly where the case puts it.
    const Report target = GetParam().exchange == 0 ? MakeReport({3, 0x14, 0x05, 0x71, 0x0F})
                                                   : MakeReport({3, 0x14, 0x09, 0x71, 0x06});
    if (GetParam().write)
        backend.fail_write_if = [target](const Report& r) { return r == target; };
    else
        backend.respond = [this, target](const Report& r) {
            return r == target ? std::optional<Report>() : ctl(r);
        };
    // For exchange 1 the first register has already been answered, so the surviving "old" shows
    // that the text is not replaced until both exchanges succeed.
    figures.CurrentVersionText = "old";
    EXPECT_FALSE(Queries().GetCurrentFirmwareVersion());
    EXPECT_EQ(figures.CurrentVersionText, "old");
    EXPECT_EQ(Log(), (std::vector<LogEntry>{{"GetCurrentFirmwareVersion", GetParam().text}}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionFailureTest,
    ::testing::Values(VersionFailure{0, true, "Failed to GetCurrentFirmwareVersion write()"},
                      VersionFailure{0, false, "Failed to GetCurrentFirmwareVersion read()"},
                      VersionFailure{1, true, "Failed to GetCurrentFirmwareVersion2 write()"},
                      VersionFailure{1, false, "Failed to GetCurrentFirmwareVersion2 read()"}));

TEST_F(QueriesTest, VersionEchoMismatchFailsSilently) {
    for (std::uint8_t reg : {std::uint8_t{0x0F}, std::uint8_t{0x06}}) {
        // Bytes 0 to 4 are the echoed part of the request. Byte 5 holds the answer's own length
        // and so differs from the request even in a good answer.
        for (std::size_t i = 0; i <= 4; ++i) {
            CorruptAnswer(reg, i);
            EXPECT_FALSE(Queries().GetCurrentFirmwareVersion()) << int{reg} << " " << i;
        }
    }
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(figures.CurrentVersionText.empty());
}

TEST_F(QueriesTest, MaximumPowerFromCapabilitiesInEitherOrder) {
    // The offers are 15 W and 65 W; swapping them shows that the largest wins, not the first or
    // last listed.
    for (bool reversed : {false, true}) {
        if (reversed)
            std::swap(ctl.pdos[0], ctl.pdos[1]);
        // Without the reset, the 65 W left by the first pass could satisfy the second.
        figures = {};
        EXPECT_TRUE(Queries().EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities());
        EXPECT_EQ(figures.CurrentMaxPower, 65);
        EXPECT_EQ(figures.SourceCapabilities.PdoCount, 2);
        EXPECT_EQ(figures.SourceCapabilities.HeaderBytes[0], 0x12);
        EXPECT_EQ(figures.SourceCapabilities.HeaderBytes[1], 0x34);
        EXPECT_EQ(figures.SourceCapabilities.Pdo[1], ctl.pdos[1]);
    }
    EXPECT_EQ(backend.requests[0], MakeReport({3, 0x14, 0x3B, 0x71, 0x32}));
}

TEST_F(QueriesTest, PowerOfAPdo) {
    struct Case {
        std::uint32_t pdo;
        std::uint32_t watts;
    };
    // Watts are the product of the two 10-bit fields divided by 2000, because 50 mV times 10 mA is
    // 0.5 mW: 400 * 500 / 2000 = 100. Fractions are dropped, so 180 * 222 / 2000 = 19.98 gives 19.
    // With every bit set the result is 1023 * 1023 / 2000, hence 523.
    for (Case c : {Case{Pdo(400, 500), 100}, Case{Pdo(300, 300), 45}, Case{Pdo(180, 222), 19},
                   Case{Pdo(100, 300), 15}, Case{Pdo(400, 325), 65},
                   Case{0xC0000000u | Pdo(400, 500), 100},  // type bits are not examined
                   Case{0xFFFFFFFFu, 523}}) {
        EXPECT_EQ(PdoMaxPowerWatts(c.pdo), c.watts) << std::hex << c.pdo;
    }
}

TEST_F(QueriesTest, EmptyPdoListFailsAndKeepsTheOldValues) {
    figures.CurrentMaxPower = 42;
    figures.SourceCapabilities.PdoCount = 1;
    figures.SourceCapabilities.Pdo[0] = 0x1234;
    // The PDO bytes are still sent; the count of zero alone makes the answer a failure, and it
    // leaves no log entry.
    ctl.pdoCount = 0;
    EXPECT_FALSE(Queries().EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities());
    EXPECT_EQ(figures.CurrentMaxPower, 42);
    EXPECT_EQ(figures.SourceCapabilities.PdoCount, 1);
    EXPECT_EQ(figures.SourceCapabilities.Pdo[0], 0x1234u);
    EXPECT_TRUE(Log().empty());
}

TEST_F(QueriesTest, CapabilitiesFailureTexts) {
    const Report target = MakeReport({3, 0x14, 0x3B, 0x71, 0x32});
    const char* name = "EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities";
    backend.fail_write_if = [target](const Report& r) { return r == target; };
    EXPECT_FALSE(Queries().EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities());
    // The write hook has to go first, or the second call would fail on sending again and not reach
    // the read.
    backend.fail_write_if = nullptr;
    backend.respond = [](const Report&) { return std::optional<Report>(); };
    EXPECT_FALSE(Queries().EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities());
    EXPECT_EQ(Log(), (std::vector<LogEntry>{{name, std::string("Failed to ") + name + " write()"},
                                            {name, std::string("Failed to ") + name + " read()"}}));
}

TEST_F(QueriesTest, MoreThanSixPdosStayInsideTheRecordAndStillCountForThePower) {
    // The seventh PDO is the strongest, 400 * 500 / 2000 = 100 W, so the power shows whether it
    // was counted although the record has no room for it.
    ctl.pdoCount = 7;
    ctl.pdos = {Pdo(100, 300), Pdo(180, 300), Pdo(240, 300), Pdo(300, 300),
                Pdo(360, 300), Pdo(380, 300), Pdo(400, 500)};
    EXPECT_TRUE(Queries().EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities());
    EXPECT_EQ(figures.SourceCapabilities.PdoCount, kMaxPdos);
    EXPECT_EQ(figures.ReportedPdoCount, 7);
    EXPECT_EQ(figures.SourceCapabilities.Pdo[5], Pdo(380, 300));
    EXPECT_EQ(figures.CurrentMaxPower, 100);
    // The record alone gives the strongest of the six it keeps.
    Queries().ComputeMaximumPower();
    // 380 * 300 / 2000 = 57. Recomputing from the record overwrites the 100 W taken from the full
    // answer, so the two ways differ once a dropped PDO is the strongest.
    EXPECT_EQ(figures.CurrentMaxPower, 57);
}

TEST_F(QueriesTest, CapabilitiesDecoderStaysInsideTheAnswer) {
    Report answer{};
    // A count byte of 255 would call for 1020 bytes of PDOs, far more than a report carries. Two
    // separate limits apply: how many the record keeps and how many an answer can hold.
    answer.fill(0xFF);
    const DecodedCapabilities d = DecodeSourceCapabilities(answer);
    EXPECT_EQ(d.reportedCount, 255);
    EXPECT_EQ(d.caps.PdoCount, kMaxPdos);
    EXPECT_EQ(d.maxPowerWatts, 523u);
    EXPECT_EQ(kMaxPdosInAnswer, 13);
}

TEST_F(QueriesTest, ComputeMaximumPowerNeverReadsPastTheRecord) {
    // The count is beyond the record while the 100 W sits in its last slot, so the loop has to
    // stop at the end but not before it.
    figures.SourceCapabilities.PdoCount = 200;
    figures.SourceCapabilities.Pdo[5] = Pdo(400, 500);
    Queries().ComputeMaximumPower();
    EXPECT_EQ(figures.CurrentMaxPower, 100);
    // An empty record must bring the power down to 0, not leave the earlier 100.
    figures.SourceCapabilities = {};
    Queries().ComputeMaximumPower();
    EXPECT_EQ(figures.CurrentMaxPower, 0);
}

TEST_F(QueriesTest, LocatingWordsAndRegionHeader) {
    // A region's start is its pointer word plus its offset word, the latter 0xFFC bytes further
    // on. Region 1 is 0x2000 + 0x10000 = 0x12000.
    ctl.Word(0x0000, 0x2000);
    ctl.Word(0x0FFC, 0);
    ctl.Word(0x1000, 0x2000);
    ctl.Word(0x1FFC, 0x10000);
    ctl.Word(0x2000, 0xACE00001);
    ctl.Word(0x2004, 0xFFFFFFFE);
    // These two words add up to region 0's length: 0x880 + 0xEC94 = 0xF514.
    ctl.Word(0x2008, 0x880);
    ctl.Word(0x200C, 0xEC94);
    ctl.Word(0x2010, 0x6029EDD8);
    auto q = Queries();
    ASSERT_TRUE(q.ReadFlashRegionPointers());
    // A reference, so the checks after the header read see the values it adds.
    const Tps65982FirmwareMap& map = figures.DeviceFlashMap;
    EXPECT_EQ(map.Region0Start, 0x2000u);
    EXPECT_EQ(map.Region1Start, 0x12000u);
    EXPECT_EQ(map.Region1Offset, 0x10000u);
    ASSERT_TRUE(q.ReadFlashRegionHeader());
    EXPECT_EQ(map.Region0Header.Tag, 0xACE00001u);
    EXPECT_EQ(map.Region0Header.Word4, 0x6029EDD8u);
    EXPECT_EQ(map.Region0Length, 0xF514u);
    EXPECT_EQ(ctl.flashReads, (std::vector<std::uint32_t>{0x0000, 0x0FFC, 0x1000, 0x1FFC, 0x2000}));
    EXPECT_EQ(backend.requests.back(), MakeReport({3, 0x11, 32, 0x04, 0x03, 0x00, 0x20, 0x00}));
    // Region 1's header is not fetched, so its length stays zero.
    EXPECT_EQ(map.Region1Length, 0u);
    EXPECT_EQ(map.Region0Data, nullptr);
    EXPECT_TRUE(Log().empty());
}

TEST_F(QueriesTest, PointerReadStopsAtTheFirstFailureAndFillsNothing) {
    ctl.Word(0x0000, 0x2000);
    // Address byte 0x0F picks out the second locating word, at 0x0FFC.
    backend.respond = [this](const Report& r) {
        return r[1] == 0x11 && r[6] == 0x0F ? std::optional<Report>() : ctl(r);
    };
    EXPECT_FALSE(Queries().ReadFlashRegionPointers());
    EXPECT_EQ(ctl.flashReads, (std::vector<std::uint32_t>{0x0000}));
    // The first word was read as 0x2000, yet it is not stored: the map is filled after the four
    // reads have succeeded.
    EXPECT_EQ(figures.DeviceFlashMap.Region0Pointer, 0u);
}

TEST_F(QueriesTest, QueryReadsMapAndVersionAndClosesThePair) {
    ctl.Word(0x0000, 0x2000);
    ctl.Word(0x0FFC, 0);
    ctl.Word(0x1000, 0x2000);
    ctl.Word(0x1FFC, 0x10000);
    pair = {};
    figures.DeviceFlashMap.Region1Length = 7;  // cleared at the start
    EXPECT_TRUE(Queries().QueryControllerFirmware());
    EXPECT_EQ(figures.CurrentVersionText, "1.11.9_00.01");
    EXPECT_EQ(figures.DeviceFlashMap.Region1Start, 0x12000u);
    EXPECT_EQ(figures.DeviceFlashMap.Region1Length, 0u);
    // Four locating words and the header of region 0.
    EXPECT_EQ(ctl.flashReads.size(), 5u);
    EXPECT_FALSE(pair.IsOpen());
    EXPECT_EQ(backend.Count(Kind::Open), 2);
    EXPECT_EQ(backend.Count(Kind::Close), 2);
    EXPECT_TRUE(rec.memo.empty());
    // A first attempt that succeeds takes no pause.
    EXPECT_EQ(clock.now_ms(), 0);
}

// Two erased words add up to 0xFFFFFFFF + 0xFFFFFFFF, which wraps to 0xFFFFFFFE in 32 bits. The
// request carries 24 address bits, so the header read goes out for 0xFFFFFE. The version comes
// from registers and still succeeds.
TEST_F(QueriesTest, ErasedLocatingWordsGiveStartsOfFFFFFFFEAndTheHeaderIsStillRead) {
    pair = {};
    EXPECT_TRUE(Queries().QueryControllerFirmware());
    EXPECT_EQ(figures.DeviceFlashMap.Region0Start, 0xFFFFFFFEu);
    EXPECT_EQ(figures.DeviceFlashMap.Region1Start, 0xFFFFFFFEu);
    ASSERT_EQ(ctl.flashReads.size(), 5u);
    EXPECT_EQ(ctl.flashReads[4], 0xFFFFFEu);
}

TEST_F(QueriesTest, StartsOfZeroSkipTheHeaderRead) {
    for (std::uint32_t a : {0x0000u, 0x0FFCu, 0x1000u, 0x1FFCu})
        ctl.Word(a, 0);
    pair = {};
    EXPECT_TRUE(Queries().QueryControllerFirmware());
    EXPECT_EQ(ctl.flashReads.size(), 4u);
}

TEST_F(QueriesTest, ThreeFailedVersionAttemptsTakeThreePausesAndEndWithTheLine) {
    CorruptAnswer(0x0F, 2);
    pair = {};
    figures.CurrentVersionText = "kept";
    EXPECT_FALSE(Queries().QueryControllerFirmware());
    // The pause follows the last failed attempt too, so three attempts cost 1500 ms.
    EXPECT_EQ(clock.now_ms(), 3 * 500);
    EXPECT_EQ(rec.memo,
              std::vector<std::string>{"WARNING: Failed to get current firmware version!"});
    EXPECT_EQ(figures.CurrentVersionText, "kept");
    // Each attempt repeats the flash reads along with the version, five reads a time.
    EXPECT_EQ(ctl.flashReads.size(), 3u * 5u);
    EXPECT_FALSE(pair.IsOpen());
}

TEST_F(QueriesTest, QueryThatCannotOpenShowsTheBoxThenTheLine) {
    backend.refuse_open_from = 0;
    pair = {};
    EXPECT_FALSE(Queries().QueryControllerFirmware());
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.memo, std::vector<std::string>{"WARNING: Failed to open HID device!"});
    EXPECT_TRUE(backend.requests.empty());
    // An empty path ends the same way as a refused open, with a second box.
    pair = {};
    EXPECT_FALSE(Queries("").QueryControllerFirmware());
    EXPECT_EQ(rec.boxes.size(), 2u);
}

TEST_F(QueriesTest, PowerQueryRetriesWithPausesAndWarns) {
    ctl.pdoCount = 0;
    pair = {};
    EXPECT_FALSE(Queries().ReadMaxPowerWithRetries());
    EXPECT_EQ(clock.now_ms(), 3 * 500);
    // One request per attempt: the power query does not touch the flash.
    EXPECT_EQ(backend.requests.size(), 3u);
    EXPECT_EQ(rec.memo, std::vector<std::string>{
                            "WARNING: Failed to get the input maximum power of the device!"});
    EXPECT_FALSE(pair.IsOpen());
}

TEST_F(QueriesTest, PowerQueryStopsAtTheFirstSuccess) {
    int n = 0;
    backend.respond = [this, &n](const Report& r) {
        auto a = ctl(r);
        // Byte 6 is the PDO count; clearing it spoils the first attempt alone, so one 500 ms pause
        // is expected.
        if (n++ == 0)
            (*a)[6] = 0;  // first answer lists no PDO
        return a;
    };
    pair = {};
    EXPECT_TRUE(Queries().ReadMaxPowerWithRetries());
    EXPECT_EQ(figures.CurrentMaxPower, 65);
    EXPECT_EQ(clock.now_ms(), 500);
    EXPECT_TRUE(rec.memo.empty());
    EXPECT_FALSE(pair.IsOpen());
}

TEST_F(QueriesTest, PowerQueryThatCannotOpenGivesBothLines) {
    backend.refuse_open_from = 0;
    backend.refuse_reason = OpenError::PermissionDenied;
    pair = {};
    // The object is kept because the open error is asked of it after the query.
    auto q = Queries();
    EXPECT_FALSE(q.ReadMaxPowerWithRetries());
    EXPECT_EQ(q.LastOpenError(), OpenError::PermissionDenied);
    EXPECT_EQ(rec.memo, (std::vector<std::string>{
                            "WARNING: Failed to open HID device!",
                            "WARNING: Failed to get the input maximum power of the device!"}));
    // A failed open is not retried, so no time passes.
    EXPECT_EQ(clock.now_ms(), 0);
}

}  // namespace
}  // namespace velkor::testing
