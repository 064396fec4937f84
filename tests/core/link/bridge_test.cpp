// The bridge's operations against a scripted dock: exact request bytes, the echo comparison
// byte by byte, results, and the log entries and status lines of every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "link_fixture.hpp"
#include "velkor/link/bridge.hpp"

namespace velkor::testing {
namespace {

using Kind = FakeBackend::Call::Kind;
// FakeBackend numbers the handles it opens from 100 and accepts whatever handle it is given, so
// these two work without an Open. They must differ, or the handle checks in BridgeOpTest could not
// tell a swapped pair apart.
constexpr HidHandle kWrite = 200;  // the update thread's view: write on second, read on first
constexpr HidHandle kRead = 201;

// A dock that answers like the bridge: the echo of the request, plus the command's data.
struct ScriptedDock {
    std::deque<std::uint8_t> statuses{0x02};  // status register reads, the last one repeats
    std::uint8_t pinByte = 0x50;
    int statusReads = 0;

    // The branches key on the command in byte 1 plus the byte that separates its variants, and the
    // first match wins. A request that matches none of them, such as an erase or a write disable,
    // gets its plain echo back. The result is optional just to fit FakeBackend::Responder; the
    // script itself never stays silent.
    std::optional<Report> operator()(const Report& request) {
        Report answer = request;
        if (request[1] == 0x01) {
            answer[4] = 0x80;  // version 128
            answer[5] = 0x00;
        } else if (request[1] == 0x13 && request[2] == 0xA0) {
            // Only the 0xA0 request gets data in byte 4. The other 0x13 requests (0xA6, 0xF3,
            // 0x90) must keep their own byte 4, because the bridge compares it as part of the
            // echo.
            answer[4] = pinByte;
        } else if (request[1] == 0x14 && request[4] == 0x2D) {
            // Bytes 5 to 16 become 0x30 to 0x3B, so a result that starts or ends one byte off
            // fails the id[0] and id[11] checks in Cases().
            for (int i = 0; i < 12; ++i)
                answer[static_cast<std::size_t>(5 + i)] = static_cast<std::uint8_t>(0x30 + i);
        } else if (request[1] == 0x11 && request[4] == 0x9F) {
            answer[5] = 0xC2, answer[6] = 0x20, answer[7] = 0x14;
        } else if (request[1] == 0x11 && request[4] == 0x05) {
            ++statusReads;
            answer[5] = statuses.front();
            // Keeping the last element means front() is valid on every read and a test can
            // describe a lasting state with one value: {0x00, 0x03} is idle once and then 0x03 for
            // good. The deque must therefore never be set empty.
            if (statuses.size() > 1)
                statuses.pop_front();
        } else if (request[1] == 0x11 && request[4] == 0x03) {
            // Byte 2 of the request is the data length and the data follows the eight echoed
            // bytes. The longest read the bridge accepts, 56 bytes, ends at byte 63, the last one
            // of the report.
            for (std::size_t i = 0; i < request[2]; ++i)
                answer[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        return answer;
    }
};

class BridgeTest : public LinkTest {
protected:
    BridgeTest() {
        // The lambda reaches dock through this instead of copying it, so a test can change
        // dock.statuses after construction and the next answer follows.
        backend.respond = [this](const Report& r) { return dock(r); };
    }
    // A new Bridge is built on each call, but the backend, clock, log and recorder belong to the
    // fixture. What they recorded therefore adds up over several calls within one test.
    Bridge MakeBridge() { return Bridge(BridgeIo{env, kWrite, kRead, &rec}); }

    // Makes the answer to `target` differ from the script in byte `index`.
    void CorruptAnswer(const Report& target, std::size_t index) {
        // This replaces the whole responder, so a second call drops the corruption set by the
        // first. The match is on the complete report: if target differs from what the bridge sends
        // in a single byte, nothing gets corrupted.
        backend.respond = [this, target, index](const Report& r) {
            auto answer = dock(r);
            // Flipping a bit, rather than storing a fixed value, guarantees a difference whatever
            // the script put there: 0x08 becomes 0x09.
            if (answer && r == target)
                (*answer)[index] ^= 0x01;
            return answer;
        };
    }
    // The write of target still succeeds and is recorded; what is missing is the answer, so the
    // following read times out and moves the virtual clock. The script is not run for a silenced
    // request and its statuses are not used up.
    void SilenceFor(const Report& target) {
        backend.respond = [this, target](const Report& r) {
            return r == target ? std::optional<Report>() : dock(r);
        };
    }
    // FakeBackend records a request after its failure checks, so a write that was refused does not
    // count as sent.
    bool Sent(const Report& request) const {
        return std::find(backend.requests.begin(), backend.requests.end(), request) !=
               backend.requests.end();
    }

    ScriptedDock dock;
};

// One row drives all four BridgeOpTest tests. The run function must return true with the default
// ScriptedDock, and request must be the exact report whose loss or corruption makes the operation
// fail, also where the operation sends others before it.
struct OpCase {
    const char* name;
    std::function<bool(Bridge&)> run;
    Report request;        // the operation's own request, all 64 bytes
    // This is the index of the last compared byte, not a count. It stops before the first byte
    // that carries data: 3 for MODE_PIN_OUTPUT_HI, whose answer holds the pin state in byte 4, and
    // 4 for the identifier, whose data begins at byte 5.
    std::size_t compared;  // bytes 0..compared of the answer must echo the request
    // Log entries and status lines are compared verbatim and in order, including the blank that
    // ends some texts. An empty list asserts that nothing is reported.
    std::vector<LogEntry> writeLog;
    std::vector<std::string> writeStatus;
    std::vector<LogEntry> readLog;
    std::vector<std::string> readStatus;
};

const std::uint8_t kProgramData[3] = {0xAA, 0xBB, 0xCC};
// The image lives at namespace scope because the lambda that programs from it captures nothing.
std::uint8_t gImage[0x40];

// Building the table also fills gImage, which works because the cases are created before any of
// them runs. Byte i holds i * 3, so the four bytes from offset 0x20 are 0x60, 0x63, 0x66 and 0x69,
// as the image row expects.
std::vector<OpCase> Cases() {
    for (std::size_t i = 0; i < sizeof gImage; ++i)
        gImage[i] = static_cast<std::uint8_t>(i * 3);
    const char* fwVer = "Sillicon_EFM8UB2_HID_FW_VER";
    const char* drain = "Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN";
    const char* digital = "Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL";
    const char* hi = "Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI";
    const char* uid = "Sillicon_EFM8UB2_read_ti_hardware_device_id";
    const char* rdid = "MCU8051_MX25L8006E_RDID";
    const char* we = "MCU8051_MX25L8006E_WriteEnable";
    const char* erase = "EFM8UB20_SPI_MX25L8006E_CustomErase";
    // Addresses travel high byte first: 0x012345 goes out as 01 23 45. The copy request carries
    // just the upper two bytes of each address, so 0x123456 and 0x0ABCDE become 12 34 and 0A BC.
    // In a page program byte 3 is the data count plus four, 7 for three bytes.
    return {
        {fwVer,
         [](Bridge& b) { return b.Sillicon_EFM8UB2_HID_FW_VER() == 128; },
         MakeReport({3, 0x01}),
         1,
         {{fwVer, "Failed to Sillicon_EFM8UB2_HID_FW_VER() write"}},
         {},
         {{fwVer, "Failed to Sillicon_EFM8UB2_HID_FW_VER() read"}},
         {}},
        {drain,
         [](Bridge& b) { return b.Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN(); },
         MakeReport({3, 0x13, 0xA6, 0xF0, 0x00}),
         4,
         {{drain, "Failed to Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() write"}},
         {},
         {{drain, "Failed to Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() read"}},
         {}},
        {digital,
         [](Bridge& b) { return b.Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL(); },
         MakeReport({3, 0x13, 0xF3, 0xF0, 0xF0}),
         4,
         {{digital, "Failed to Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() write"}},
         {},
         {{digital, "Failed to Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() read"}},
         {}},
        {hi,
         [](Bridge& b) {
             // The pin variable starts at 0, so reading 0x50 afterwards proves that the answer's
             // byte 4 was stored.
             std::uint8_t pin = 0;
             return b.Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI(pin) && pin == 0x50;
         },
         MakeReport({3, 0x13, 0xA0, 0xF0, 0xF0}),
         3,
         {{hi, "Failed to Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI() write"}},
         {},
         {{hi, "Failed to Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI() read"}},
         {}},
        {"Sillicon_EFM8UB2_MODE_PIN_READ (first step)",
         [](Bridge& b) {
             // The script returns 0x50 only for the 0xA0 request, so success here means the
             // operation went past its first two steps. When one of those steps fails the status
             // line is the same for both, and the log entry tells which one it was.
             std::uint8_t pin = 0;
             return b.Sillicon_EFM8UB2_MODE_PIN_READ(pin) && pin == 0x50;
         },
         MakeReport({3, 0x13, 0xA6, 0xF0, 0x00}),
         4,
         {{drain, "Failed to Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() write"}},
         {"WARNING: MODE_PIN_INPUT_DIGITAL fail!"},
         {{drain, "Failed to Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() read"}},
         {"WARNING: MODE_PIN_INPUT_DIGITAL fail!"}},
        {"Sillicon_EFM8UB2_MODE_PIN_READ (second step)",
         [](Bridge& b) {
             std::uint8_t pin = 0;
             return b.Sillicon_EFM8UB2_MODE_PIN_READ(pin);
         },
         MakeReport({3, 0x13, 0xF3, 0xF0, 0xF0}),
         4,
         {{digital, "Failed to Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() write"}},
         {"WARNING: MODE_PIN_INPUT_DIGITAL fail!"},
         {{digital, "Failed to Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() read"}},
         {"WARNING: MODE_PIN_INPUT_DIGITAL fail!"}},
        {"MCU8051_TI65982_PowerControl",
         [](Bridge& b) { return b.MCU8051_TI65982_PowerControl(0x08, 0x08); },
         MakeReport({3, 0x13, 0x90, 0x08, 0x08}),
         4,
         {},
         {"WARNING: PowerControl write fail!"},
         {},
         {"WARNING: PowerControl read fail!"}},
        {uid,
         [](Bridge& b) {
             std::uint8_t id[12] = {};
             return b.Sillicon_EFM8UB2_read_ti_hardware_device_id(id) && id[0] == 0x30 &&
                    id[11] == 0x3B;
         },
         MakeReport({3, 0x14, 0x0C, 0x71, 0x2D}),
         4,
         {{uid, "Failed to Sillicon_EFM8UB2_TI_UID_READ() write"}},
         {},
         {{uid, "Failed to Sillicon_EFM8UB2_TI_UID_READ() read"}},
         {}},
        {rdid,
         [](Bridge& b) {
             // The operation checks the identification itself, so these three values have to match
             // what ScriptedDock answers; WrongFlashIdentificationFailsSilently covers the
             // mismatch.
             std::uint8_t id[3] = {};
             return b.MCU8051_MX25L8006E_RDID(id) && id[0] == 0xC2 && id[1] == 0x20 &&
                    id[2] == 0x14;
         },
         MakeReport({3, 0x11, 0x03, 0x01, 0x9F}),
         4,
         {{rdid, "Failed to MCU8051_MX25L8006E_RDID() write"}},
         {},
         {{rdid, "Failed to MCU8051_MX25L8006E_RDID() read"}},
         {}},
        {"MCU8051_MX25L8006E_Read_StatusRegister",
         [](Bridge& b) {
             // The caller supplies the channel and picks the register value out of byte 5 of its
             // input report. A return of true says that the answer's echo was right, not that the
             // flash is idle.
             ReportChannel channel(*b.io().env.backend);
             return b.MCU8051_MX25L8006E_Read_StatusRegister(channel) && channel.In()[5] == 0x02;
         },
         MakeReport({3, 0x11, 0x01, 0x01, 0x05}),
         4,
         {{"MCU8051_MX25L8006E_Read_StatusRegister", "MCU8051_MX25L8006E_ReadStatus"}},
         {},
         {},
         {}},
        {we,
         [](Bridge& b) { return b.MCU8051_MX25L8006E_WriteEnable(); },
         MakeReport({3, 0x12, 0x00, 0x01, 0x06}),
         4,
         {{we, "Failed to MCU8051_MX25L8006E_WriteEnable() write "}},
         {},
         {{we, "Failed to MCU8051_MX25L8006E_WriteEnable() read "}},
         {}},
        {"MCU8051_MX25L8006E_WriteDisable",
         [](Bridge& b) { return b.MCU8051_MX25L8006E_WriteDisable(); },
         MakeReport({3, 0x12, 0x00, 0x01, 0x04}),
         4,
         {},
         {},
         {},
         {}},
        {erase,
         [](Bridge& b) { return b.EFM8UB20_SPI_MX25L8006E_CustomErase(0x012000, 0xF514); },
         MakeReport({3, 0x12, 0x10, 0x04, 0x20, 0x01, 0x20, 0x00}),
         7,
         {{erase, "EFM8UB20_SPI_MX25L8006E_CustomErase() "},
          {erase, "EFM8UB20_SPI_MX25L8006E_CustomErase() write "}},
         {},
         {{erase, "EFM8UB20_SPI_MX25L8006E_CustomErase() "},
          {erase, "EFM8UB20_SPI_MX25L8006E_CustomErase() read "}},
         {}},
        {"EFM8UB20_SPI_MX25L8006E_PageProgram (caller's bytes)",
         [](Bridge& b) { return b.EFM8UB20_SPI_MX25L8006E_PageProgram(0x012345, 3, kProgramData); },
         MakeReport({3, 0x12, 0x03, 0x07, 0x02, 0x01, 0x23, 0x45, 0xAA, 0xBB, 0xCC}),
         10,
         {},
         {},
         {},
         {}},
        {"EFM8UB20_SPI_MX25L8006E_PageProgram (image)",
         [](Bridge& b) { return b.EFM8UB20_SPI_MX25L8006E_PageProgram(gImage, 0x20, 4); },
         MakeReport({3, 0x12, 0x04, 0x08, 0x02, 0x00, 0x00, 0x20, 0x60, 0x63, 0x66, 0x69}),
         11,
         {},
         {},
         {},
         {}},
        {"EFM8UB20_SPI_MX25L8006E_CopyRegion",
         [](Bridge& b) { return b.EFM8UB20_SPI_MX25L8006E_CopyRegion(0x123456, 0x0ABCDE); },
         MakeReport({3, 0x15, 0x10, 0x10, 0x12, 0x34, 0x0A, 0xBC}),
         7,
         {},
         {},
         {},
         {}},
        {"EFM8UB20_SPI_MX25L8006E_Read",
         [](Bridge& b) {
             // The length 4 reaches the script in byte 2 and makes it fill four bytes from 0xA0
             // up, so out[3] proves that the last requested byte was copied too.
             std::uint8_t out[4] = {};
             return b.EFM8UB20_SPI_MX25L8006E_Read(0x012345, 4, out) && out[0] == 0xA0 &&
                    out[3] == 0xA3;
         },
         MakeReport({3, 0x11, 0x04, 0x04, 0x03, 0x01, 0x23, 0x45}),
         7,
         {},
         {},
         {},
         {}},
    };
}

class BridgeOpTest : public BridgeTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(BridgeOpTest, SendsItsRequestOnTheWritingHandleAndSucceeds) {
    Bridge bridge = MakeBridge();
    EXPECT_TRUE(GetParam().run(bridge));
    EXPECT_TRUE(Sent(GetParam().request));
    // The loop covers the helper requests of composite operations as well, such as the status
    // reads around a write enable, and not just the request named in the row.
    for (const auto& call : backend.calls) {
        if (call.kind == Kind::Write) {
            EXPECT_EQ(call.handle, kWrite);
        } else if (call.kind == Kind::Read) {
            EXPECT_EQ(call.handle, kRead);
        }
    }
    // Only the erase logs on success: its entry of every call.
    const bool erase = GetParam().request[1] == 0x12 && GetParam().request[4] == 0x20;
    EXPECT_EQ(Log().size(), erase ? 1u : 0u);
    EXPECT_TRUE(rec.status.empty());
}

// Byte 0, the report number, is included and the upper limit is inclusive, so a row with compared
// = 4 runs five rounds. Texts are not checked here because they pile up from round to round.
TEST_P(BridgeOpTest, ASingleWrongEchoByteFails) {
    for (std::size_t i = 0; i <= GetParam().compared; ++i) {
        SCOPED_TRACE(i);
        CorruptAnswer(GetParam().request, i);
        Bridge bridge = MakeBridge();
        EXPECT_FALSE(GetParam().run(bridge));
    }
}

TEST_P(BridgeOpTest, WriteFailureReportsItsTexts) {
    const Report target = GetParam().request;
    // Just the row's own request is refused. The steps before it still succeed, so the reported
    // texts belong to the step under test.
    backend.fail_write_if = [target](const Report& r) { return r == target; };
    Bridge bridge = MakeBridge();
    EXPECT_FALSE(GetParam().run(bridge));
    EXPECT_EQ(Log(), GetParam().writeLog);
    EXPECT_EQ(rec.status, GetParam().writeStatus);
    EXPECT_EQ(clock.now_ms(), 0);  // an error other than a time-out costs no waiting
}

TEST_P(BridgeOpTest, ReadFailureReportsItsTexts) {
    SilenceFor(GetParam().request);
    Bridge bridge = MakeBridge();
    EXPECT_FALSE(GetParam().run(bridge));
    EXPECT_EQ(Log(), GetParam().readLog);
    EXPECT_EQ(rec.status, GetParam().readStatus);
    // A read that finds no answer charges its time-out to the virtual clock, while answered reads
    // cost nothing. The total therefore equals three read time-outs of the silenced request, even
    // for operations that send several requests.
    EXPECT_EQ(clock.now_ms(), 3 * kReadTimeoutMs);
}

// GoogleTest accepts only letters, digits and underscores in these names, so blanks and brackets
// must go: "..._MODE_PIN_READ (first step)" ends in "MODEPINREADfirststep". Rows must still differ
// after the stripping, since duplicate names are rejected.
std::string CaseName(const ::testing::TestParamInfo<OpCase>& param) {
    std::string name;
    for (const char* c = param.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, BridgeOpTest, ::testing::ValuesIn(Cases()), CaseName);

TEST_F(BridgeTest, VersionIsLowByteFourPlusHighByteFive) {
    backend.respond = [](const Report& r) {
        Report a = r;
        // The expected value is 0x34 + (0x12 << 8) = 0x1234. Bytes 0 and 1 keep the echo, which is
        // all this command compares.
        a[4] = 0x34, a[5] = 0x12, a[2] = 0x77;  // byte 2 is not compared
        return std::optional<Report>(a);
    };
    EXPECT_EQ(MakeBridge().Sillicon_EFM8UB2_HID_FW_VER(), 0x1234);
}

TEST_F(BridgeTest, UncomparedBytesDoNotMatter) {
    // Bytes past the echo (here byte 5 of a pin answer and of a write-disable answer) vary freely.
    backend.respond = [](const Report& r) {
        Report a = r;
        // Byte 4 changes for the pin request alone. The write disable compares it, so its echo has
        // to stay intact for the test to say something about the bytes after it.
        a[4] = r[2] == 0xA0 ? 0x70 : a[4];
        for (std::size_t i = 5; i < a.size(); ++i)
            a[i] = 0xEE;
        return std::optional<Report>(a);
    };
    std::uint8_t pin = 0;
    EXPECT_TRUE(MakeBridge().Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI(pin));
    EXPECT_EQ(pin, 0x70);
    EXPECT_TRUE(MakeBridge().MCU8051_MX25L8006E_WriteDisable());
}

TEST_F(BridgeTest, WrongFlashIdentificationFailsSilently) {
    for (std::size_t i : {5u, 6u, 7u}) {
        // The echo in bytes 0 to 4 stays right and one of the scripted bytes 0xC2, 0x20, 0x14
        // turns into 0 per round. The failure thus comes from the check of the identification,
        // which reports nothing, unlike a failed write or read.
        backend.respond = [this, i](const Report& r) {
            auto a = dock(r);
            (*a)[i] = 0x00;
            return a;
        };
        std::uint8_t id[3] = {};
        EXPECT_FALSE(MakeBridge().MCU8051_MX25L8006E_RDID(id));
    }
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(rec.status.empty());
}

TEST_F(BridgeTest, PowerControlMismatchShowsRequestAndAnswer) {
    // The flip turns the last echoed byte 0x08 into 0x09, the one difference between the two
    // expected lines. The log receives the raw lines but not the readable warning.
    CorruptAnswer(MakeReport({3, 0x13, 0x90, 0x08, 0x08}), 4);
    EXPECT_FALSE(MakeBridge().MCU8051_TI65982_PowerControl(0x08, 0x08));
    const std::vector<std::string> lines = {"cmd= 03 13 90 08 08", "data= 03 13 90 08 09"};
    // The raw bytes, then one line a user can read.
    EXPECT_EQ(rec.status, (std::vector<std::string>{
                              lines[0], lines[1], "WARNING: The dock refused the power switch!"}));
    EXPECT_EQ(Log(), (std::vector<LogEntry>{{"MCU8051_TI65982_PowerControl", lines[0]},
                                            {"MCU8051_TI65982_PowerControl", lines[1]}}));
}

TEST_F(BridgeTest, DeviceResetOnlyWrites) {
    // With a dock that answers nothing, any read would run into a time-out and move the clock, so
    // the zero below confirms that the reset does not wait for an answer.
    backend.respond = [](const Report&) { return std::optional<Report>(); };
    EXPECT_TRUE(MakeBridge().Sillicon_EFM8UB2_DEVICE_RESET());
    ASSERT_EQ(backend.requests.size(), 1u);
    EXPECT_EQ(backend.requests[0], MakeReport({3, 0x16, 0x80, 0x40, 0x00, 0x00}));
    EXPECT_EQ(backend.Count(Kind::Read), 0);
    EXPECT_EQ(clock.now_ms(), 0);

    backend.gone = true;
    EXPECT_FALSE(MakeBridge().Sillicon_EFM8UB2_DEVICE_RESET());
    // The exact comparison also proves that the successful reset above left no status line behind.
    EXPECT_EQ(rec.status, std::vector<std::string>{"WARNING: PowerControl write fail!"});
    EXPECT_TRUE(Log().empty());
}

TEST_F(BridgeTest, WithoutAStatusSinkNoLinesAreShown) {
    backend.gone = true;
    // The failing write takes the path that shows "PowerControl write fail!" when there is a sink;
    // with a null one it must return false without using the pointer.
    Bridge bridge(BridgeIo{env, kWrite, kRead, nullptr});
    EXPECT_FALSE(bridge.MCU8051_TI65982_PowerControl(0x08, 0x00));
    EXPECT_TRUE(rec.status.empty());
}

// The count is the size divided by 4096, rounded up: 4097 bytes need 2 sectors, and 0xF514 = 62740
// bytes need 16 because 15 sectors hold just 61440.
TEST_F(BridgeTest, EraseSendsTheSectorCountRoundedUp) {
    struct Size {
        std::uint32_t bytes;
        std::uint8_t sectors;
    };
    for (Size s :
         {Size{4096, 1}, Size{4097, 2}, Size{65536, 16}, Size{0xF514, 16}, Size{255 * 4096, 255}}) {
        // Sent() searches everything recorded so far, and 65536 and 0xF514 both give 16 sectors.
        // Without the clearing, the first of them would satisfy the check for the second.
        backend.requests.clear();
        EXPECT_TRUE(MakeBridge().EFM8UB20_SPI_MX25L8006E_CustomErase(0x001000, s.bytes));
        EXPECT_TRUE(Sent(MakeReport({3, 0x12, s.sectors, 0x04, 0x20, 0x00, 0x10, 0x00})))
            << s.bytes;
    }
}

TEST_F(BridgeTest, EraseEnablesWritingFirstAndLogsEveryCall) {
    // The scripted status 0x02 means idle and write-enabled, so neither the wait nor the check
    // repeats its read and the sequence is exactly four requests long.
    EXPECT_TRUE(MakeBridge().EFM8UB20_SPI_MX25L8006E_CustomErase(0x2000, 4096));
    // busy wait, write enable, its check, then the erase
    ASSERT_EQ(backend.requests.size(), 4u);
    EXPECT_EQ(backend.requests[0], MakeReport({3, 0x11, 0x01, 0x01, 0x05}));
    EXPECT_EQ(backend.requests[1], MakeReport({3, 0x12, 0x00, 0x01, 0x06}));
    EXPECT_EQ(backend.requests[2], MakeReport({3, 0x11, 0x01, 0x01, 0x05}));
    EXPECT_EQ(backend.requests[3][4], 0x20);
    EXPECT_EQ(Log(), (std::vector<LogEntry>{{"EFM8UB20_SPI_MX25L8006E_CustomErase",
                                             "EFM8UB20_SPI_MX25L8006E_CustomErase() "}}));
}

TEST_F(BridgeTest, EraseBeyondWhatOneRequestCarriesIsRefused) {
    // The count travels in one byte: 256 sectors would go out as 0.
    EXPECT_FALSE(MakeBridge().EFM8UB20_SPI_MX25L8006E_CustomErase(0, 255 * 4096 + 1));
    // The refusal comes before the busy wait too, so nothing at all reaches the dock. The entry of
    // every call is still logged first, which is why the reason is the second one.
    EXPECT_TRUE(backend.requests.empty());
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1].second, "EFM8UB20_SPI_MX25L8006E_CustomErase() size over 255 sectors");
}

// Eight header bytes and 56 data bytes fill the 64-byte report exactly; a length of 57 would need
// a 65th byte. The clearing in between leaves the list empty unless a refused call sends
// something.
TEST_F(BridgeTest, FlashTransfersLongerThanTheReportHoldsAreRefused) {
    std::uint8_t data[64] = {};
    EXPECT_TRUE(MakeBridge().EFM8UB20_SPI_MX25L8006E_PageProgram(0, 56, data));
    EXPECT_TRUE(MakeBridge().EFM8UB20_SPI_MX25L8006E_Read(0, 56, data));
    backend.requests.clear();
    EXPECT_FALSE(MakeBridge().EFM8UB20_SPI_MX25L8006E_PageProgram(0, 57, data));
    EXPECT_FALSE(MakeBridge().EFM8UB20_SPI_MX25L8006E_Read(0, 57, data));
    EXPECT_TRUE(backend.requests.empty());
}

TEST_F(BridgeTest, PageProgramComparesEveryDataByte) {
    std::uint8_t data[32];
    for (std::size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<std::uint8_t>(i);
    // The header takes bytes 0 to 7, with 32 data bytes in byte 2 and 36 in byte 3, and the data
    // fills 8 to 39. The report must equal the sent one exactly, or CorruptAnswer would not match
    // it and the loop's expectations would fail.
    Report request = MakeReport({3, 0x12, 32, 36, 0x02, 0x00, 0x01, 0x00});
    std::copy(data, data + 32, request.begin() + 8);
    for (std::size_t i = 8; i < 40; ++i) {
        CorruptAnswer(request, i);
        EXPECT_FALSE(MakeBridge().EFM8UB20_SPI_MX25L8006E_PageProgram(0x100, 32, data)) << i;
    }
    CorruptAnswer(request, 40);  // past the data: not compared
    EXPECT_TRUE(MakeBridge().EFM8UB20_SPI_MX25L8006E_PageProgram(0x100, 32, data));
}

// A row lists the answers the status register gives in turn and what the check makes of them: the
// result, the virtual time slept, and the exact status lines and log entries.
struct StatusCase {
    std::vector<std::uint8_t> statuses;
    bool passes;
    int sleptMs;
    std::vector<std::string> status;
    std::vector<LogEntry> log;
};

class WriteEnableCheckTest : public BridgeTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(WriteEnableCheckTest, StatusByteDecides) {
    // The whole script is replaced before the first request, including the default 0x02.
    dock.statuses.assign(GetParam().statuses.begin(), GetParam().statuses.end());
    EXPECT_EQ(MakeBridge().MCU8051_MX25L8006E_Check_TI_WriteEnable(), GetParam().passes);
    EXPECT_EQ(clock.now_ms(), GetParam().sleptMs);
    EXPECT_EQ(rec.status, GetParam().status);
    EXPECT_EQ(Log(), GetParam().log);
}

const char* kCheck = "MCU8051_MX25L8006E_Check_TI_WriteEnable";
// Bit 0 stands for busy and bit 1 for write-enabled. 0x02 passes at once; 0x03, 0x03, 0x02 passes
// after a single one-second sleep; 0x00 is idle but not enabled; 0x82 has the enable bit set and
// is refused all the same because bit 7 marks protection. The two refusals must not sleep.
INSTANTIATE_TEST_SUITE_P(
    Statuses, WriteEnableCheckTest,
    ::testing::Values(StatusCase{{0x02}, true, 0, {}, {}},
                      StatusCase{{0x03, 0x03, 0x02}, true, 1000, {}, {}},
                      StatusCase{{0x00},
                                 false,
                                 0,
                                 {"WARNING: Failed to enable write on status register!"},
                                 {{kCheck, "Failed to enable write  on status register!"}}},
                      StatusCase{{0x82},
                                 false,
                                 0,
                                 {"WARNING: The data has protected!"},
                                 {{kCheck, "The data has protected!"}}}));

TEST_F(BridgeTest, UnreadableStatusFailsTheWriteEnableCheck) {
    // The register read logs nothing by itself when the answer is missing, as its row in Cases()
    // shows, so the one entry expected here comes from the check.
    SilenceFor(MakeReport({3, 0x11, 0x01, 0x01, 0x05}));
    EXPECT_FALSE(MakeBridge().MCU8051_MX25L8006E_Check_TI_WriteEnable());
    EXPECT_EQ(rec.status, std::vector<std::string>{"WARNING: Failed to read status register!"});
    EXPECT_EQ(Log(), (std::vector<LogEntry>{{kCheck, "Failed to read status register!"}}));
}

TEST_F(BridgeTest, BusyWaitLooksOnceASecondUntilTheFlashIsIdle) {
    // Three busy answers cost three sleeps of a second, and the fourth read ends the wait without
    // another one: 4 reads, 3000 ms.
    dock.statuses = {0x01, 0x01, 0x01, 0x00};
    EXPECT_TRUE(MakeBridge().MCU8051_MX25L8006E_WaitWhileBusy());
    EXPECT_EQ(dock.statusReads, 4);
    EXPECT_EQ(clock.now_ms(), 3000);
}

// A wait that passes five seconds says once that the dock is being waited for.
TEST_F(BridgeTest, LongBusyWaitSaysOnceThatTheDockIsWaitedFor) {
    struct Case {
        int busyReads;  // busy answers before the idle one, a second apart
        std::vector<std::string> lines;
    };
    // Five busy answers end the wait at 5000 ms, which is not yet past the limit. The sixth brings
    // it to 6000 ms and shows the line, and thirty must not repeat it.
    for (const Case& c : std::vector<Case>{
             {5, {}}, {6, {"Waiting for the dock..."}}, {30, {"Waiting for the dock..."}}}) {
        // The recorder is shared by the three rounds, so an old line would otherwise count for the
        // next one.
        rec.status.clear();
        dock.statuses.assign(static_cast<std::size_t>(c.busyReads), 0x01);
        dock.statuses.push_back(0x00);
        EXPECT_TRUE(MakeBridge().MCU8051_MX25L8006E_WaitWhileBusy());
        EXPECT_EQ(rec.status, c.lines) << c.busyReads;
    }
}

// A flash stuck in write-in-progress, or an absent one reading 0xFF, fails the waiting
// operation after the bound instead of hanging.
// The bound and its texts as the users and logs know them, written out here rather than taken
// from the header under test.
constexpr int kStuckLimitMs = 120000;
// The status line carries the "WARNING: " prefix and the log entry does not, hence two constants
// for one event.
const std::string kStuckStatus = "WARNING: Flash still busy after 120 seconds!";
const std::string kStuckLog = "Flash still busy after 120 seconds!";
const std::string kWaitingStatus = "Waiting for the dock...";
class StuckFlashTest : public BridgeTest, public ::testing::WithParamInterface<std::uint8_t> {};

// The busy wait runs before the enable request, so giving up means that request is not sent. The
// log entry names the wait as its source, not the operation that called it.
TEST_P(StuckFlashTest, WriteEnableGivesUpAfterTheBound) {
    dock.statuses = {GetParam()};
    EXPECT_FALSE(MakeBridge().MCU8051_MX25L8006E_WriteEnable());
    EXPECT_EQ(clock.now_ms(), kStuckLimitMs);
    EXPECT_EQ(dock.statusReads, 121);  // at 0 s, 1 s, ..., 120 s
    EXPECT_FALSE(Sent(MakeReport({3, 0x12, 0x00, 0x01, 0x06})));
    EXPECT_EQ(rec.status, (std::vector<std::string>{kWaitingStatus, kStuckStatus}));
    EXPECT_EQ(Log(), (std::vector<LogEntry>{{"MCU8051_MX25L8006E_WaitWhileBusy", kStuckLog}}));
}

TEST_P(StuckFlashTest, EraseFailsWithoutSendingTheErase) {
    dock.statuses = {GetParam()};
    EXPECT_FALSE(MakeBridge().EFM8UB20_SPI_MX25L8006E_CustomErase(0x2000, 4096));
    // Command 0x12 covers the write enable as well as the erase, so this also shows that the flash
    // was not made writable on the way.
    EXPECT_FALSE(std::any_of(backend.requests.begin(), backend.requests.end(),
                             [](const Report& r) { return r[1] == 0x12; }));
    EXPECT_EQ(rec.status, (std::vector<std::string>{kWaitingStatus, kStuckStatus}));
}

// All three values have bit 0 set, which is what keeps the wait going; the other bits must not end
// it early.
INSTANTIATE_TEST_SUITE_P(Statuses, StuckFlashTest, ::testing::Values(0x03, 0x01, 0xFF));

TEST_F(BridgeTest, FlashThatStaysBusyAfterEnablingFailsTheCheck) {
    // Idle before the write enable, then busy for good.
    dock.statuses = {0x00, 0x03};
    // The first wait uses up the 0x00 and passes, so the enable request goes out. The check after
    // it then sees 0x03 without end and runs into the same bound, which is why the two lines
    // appear once and not twice.
    EXPECT_FALSE(MakeBridge().MCU8051_MX25L8006E_WriteEnable());
    EXPECT_EQ(rec.status, (std::vector<std::string>{kWaitingStatus, kStuckStatus}));
}

TEST_F(BridgeTest, UnreadableStatusInTheBusyWaitLetsTheOperationGoOn) {
    // As before the bound existed: only a flash that stays busy fails the wait.
    int reads = 0;
    backend.respond = [this, &reads](const Report& r) {
        if (r[1] == 0x11 && r[4] == 0x05 && reads++ == 0)
            return std::optional<Report>();
        return dock(r);
    };
    EXPECT_FALSE(MakeBridge().MCU8051_MX25L8006E_WaitWhileBusy());
    EXPECT_TRUE(MakeBridge().MCU8051_MX25L8006E_WriteEnable());
}

}  // namespace
}  // namespace velkor::testing
