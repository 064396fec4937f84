// The device link end to end against the in-process dock simulator: every bridge operation
// changes the modelled dock as it should, faults of the dock give the failures and texts of a
// real one, and the controller queries read what the dock runs and offers.
#include <gtest/gtest.h>

#include <algorithm>

#include "link_fixture.hpp"
#include "velkor/build_config.hpp"
#include "velkor/hid/in_process_backend.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/link/dock_key.hpp"

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;

// The fixture swaps the scripted backend for the simulator by redirecting env.backend, so the
// bridge code runs unchanged. Settings reach the dock when Plug() or AddDock() is called; a test
// that wants other settings changes them before that, and later faults go through the dock object.
class SimLinkTest : public LinkTest {
protected:
    SimLinkTest() : sims(clock) {
        env.backend = &sims;
        settings.image = MakeSampleImage({1, 0x11, 0x09, 0x00, 0x01});
    }
    // Plugs the dock in and opens the pair as the update thread uses it.
    void Plug() {
        dock = sims.AddDock("dock0", settings);
        path = hid::VirtualDockPath("dock0");
        // A failed ASSERT leaves just this helper, not the test that called it, so the test body
        // would go on with a pair that is not open.
        ASSERT_TRUE(HID(env).OpenOverlapped(pair, path));
    }
    // The pair is closed in the destructor body, while sims, the backend it was opened on, still
    // exists. It also runs after tests that leave the pair closed, so Close has to cope with that.
    ~SimLinkTest() override { HID(env).Close(pair); }
    // The handles are crossed on purpose: this bridge writes on the second and reads on the first,
    // as kWrite and kRead do in the scripted tests.
    Bridge ThreadBridge() { return Bridge(BridgeIo{env, pair.second, pair.first, &rec}); }
    // The slice is cut from a snapshot of the whole flash, so the result does not change with
    // later writes. The range is not checked: address + n must stay within the flash.
    std::vector<std::uint8_t> Flash(std::uint32_t address, std::size_t n) {
        const auto bytes = dock->FlashBytes();
        return {bytes.begin() + address, bytes.begin() + static_cast<std::ptrdiff_t>(address + n)};
    }

    hid::InProcessBackend sims;
    sim::DockSettings settings;
    std::shared_ptr<sim::Dock> dock;
    std::string path;
    HidHandlePair pair;
};

TEST_F(SimLinkTest, DiscoveryFindsTheVirtualDockByItsPath) {
    Plug();
    std::string found;
    ASSERT_TRUE(HID(env).EnumHidDeviceSymvols(found, kDevicePathCapacity, kMatchText));
    EXPECT_EQ(found, path);
}

TEST_F(SimLinkTest, IdentityCommandsReadTheDocksSettings) {
    settings.bridge_version = 113;
    settings.board = 0x50;
    settings.hardware_id = 0x00C0FFEE;
    Plug();
    Bridge bridge = ThreadBridge();
    EXPECT_EQ(bridge.Sillicon_EFM8UB2_HID_FW_VER(), 113);
    std::uint8_t pin = 0;
    ASSERT_TRUE(bridge.Sillicon_EFM8UB2_MODE_PIN_READ(pin));
    // The board value is compared in the upper four bits only, leaving the lower four of the pin
    // byte open.
    EXPECT_EQ(pin & 0xF0, 0x50);
    std::uint8_t identity[12] = {};
    ASSERT_TRUE(bridge.Sillicon_EFM8UB2_read_ti_hardware_device_id(identity));
    // The hardware id is the last of the three 32-bit words, low byte first: 0x00C0FFEE arrives as
    // EE FF C0 00 in bytes 8 to 11.
    EXPECT_EQ(ReadLe32(identity + 8), 0x00C0FFEEu);
    std::uint8_t id[3] = {};
    ASSERT_TRUE(bridge.MCU8051_MX25L8006E_RDID(id));
    EXPECT_EQ(std::vector<std::uint8_t>(id, id + 3), (std::vector<std::uint8_t>{0xC2, 0x20, 0x14}));
    EXPECT_TRUE(rec.status.empty());
    EXPECT_TRUE(Log().empty());
}

TEST_F(SimLinkTest, PowerControlSwitchesTheController) {
    Plug();
    Bridge bridge = ThreadBridge();
    // The first argument is 0x08 in both calls and the second one decides: 0x08 switches the
    // controller off and 0x00 switches it on again.
    ASSERT_TRUE(bridge.MCU8051_TI65982_PowerControl(0x08, 0x08));
    EXPECT_FALSE(dock->ControllerPowered());
    ASSERT_TRUE(bridge.MCU8051_TI65982_PowerControl(0x08, 0x00));
    EXPECT_TRUE(dock->ControllerPowered());
}

TEST_F(SimLinkTest, EraseProgramAndReadBack) {
    Plug();
    Bridge bridge = ThreadBridge();
    // 8192 bytes are two sectors, 0x30000 to 0x31FFF, so both places programmed below, 0x31020 and
    // 0x30100, lie in erased flash.
    ASSERT_TRUE(bridge.EFM8UB20_SPI_MX25L8006E_CustomErase(0x30000, 8192));
    std::uint8_t data[32];
    for (std::size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<std::uint8_t>(0x5A ^ i);
    // The erase is still running: the next write enable waits for it.
    ASSERT_TRUE(bridge.MCU8051_MX25L8006E_WriteEnable());
    ASSERT_TRUE(bridge.EFM8UB20_SPI_MX25L8006E_PageProgram(0x31020, 32, data));
    EXPECT_EQ(Flash(0x31020, 32), std::vector<std::uint8_t>(data, data + 32));
    // The start of the erased range must still read 0xFF, which shows that the erase took effect
    // and that the program touched no other place checked here.
    EXPECT_EQ(Flash(0x30000, 16), std::vector<std::uint8_t>(16, 0xFF));

    // The image form writes the image's bytes at the same address.
    std::vector<std::uint8_t> image(0x40000, 0);
    // The rest of the image is zero, so taking the bytes from a wrong offset would show up as
    // zeros in the flash.
    for (std::size_t i = 0; i < 32; ++i)
        image[0x30100 + i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(bridge.EFM8UB20_SPI_MX25L8006E_PageProgram(image.data(), 0x30100, 32));
    EXPECT_EQ(Flash(0x30100, 32),
              std::vector<std::uint8_t>(image.begin() + 0x30100, image.begin() + 0x30120));

    ASSERT_TRUE(bridge.MCU8051_MX25L8006E_WriteDisable());
    // Bit 1 of the status register is the write-enabled state that the write disable has to clear.
    EXPECT_EQ(dock->FlashStatus() & 0x02, 0);

    // The window reads on a pair of its own (the thread's never-read handle holds old answers).
    HidHandlePair windowPair;
    ASSERT_TRUE(HID(env).OpenOverlapped(windowPair, path));
    std::uint8_t back[32] = {};
    // This bridge uses its pair the other way round from ThreadBridge(): it writes on the first
    // handle and reads on the second. It has no status sink.
    Bridge window(BridgeIo{env, windowPair.first, windowPair.second, nullptr});
    ASSERT_TRUE(window.EFM8UB20_SPI_MX25L8006E_Read(0x31020, 32, back));
    EXPECT_TRUE(std::equal(back, back + 32, data));
    HID(env).Close(windowPair);
    EXPECT_EQ(Log().size(), 1u);  // the erase's entry of every call
}

TEST_F(SimLinkTest, CopyRegionCopiesRegionOneOntoRegionZero) {
    Plug();
    Bridge bridge = ThreadBridge();
    // Region 0 spoiled, region 1 intact: the copy restores region 0.
    ASSERT_TRUE(bridge.EFM8UB20_SPI_MX25L8006E_CustomErase(0x2000, 4096));
    // This guards the test itself: if the two regions were still equal after the erase, the
    // comparison after the copy would prove nothing.
    ASSERT_NE(Flash(0x2000, 0x100), Flash(0x12000, 0x100));
    // The source comes first and the destination second. The comparison below spans 0x10000 bytes,
    // from 0x2000 right up to 0x12000, where region 1 begins, so more than the erased sector is
    // verified.
    ASSERT_TRUE(bridge.EFM8UB20_SPI_MX25L8006E_CopyRegion(0x12000, 0x2000));
    EXPECT_EQ(Flash(0x2000, 0x10000), Flash(0x12000, 0x10000));
}

TEST_F(SimLinkTest, DeviceResetTakesTheDockAwayAndBringsItBack) {
    settings.reset_delay = 1500ms;
    Plug();
    ASSERT_TRUE(ThreadBridge().Sillicon_EFM8UB2_DEVICE_RESET());
    EXPECT_FALSE(dock->Present());
    // Two seconds are more than the 1500 ms delay. The clock is virtual, so sleeping just moves
    // the time forward, and Poll() follows so that the simulator can act on it.
    clock.sleep_ms(2000);
    sims.Poll();
    EXPECT_TRUE(dock->Present());
}

// Each compared byte of an answer, spoilt by the dock, fails the operation.
TEST_F(SimLinkTest, AWrongEchoByteFromTheDockFails) {
    struct Case {
        std::uint8_t code;
        std::uint32_t byte;
        std::function<bool(Bridge&)> run;
    };
    // One buffer serves as output for the identifier and the flash read and as source for the page
    // program. Its contents do not matter there, because the echo is compared with whatever was
    // sent.
    std::uint8_t buf[32] = {};
    // The spoilt bytes lie within what each operation compares; byte 20 of the page program is in
    // its data, which fills bytes 8 to 39. The version query has no bool result, so a value other
    // than 0 counts as success.
    const std::vector<Case> cases = {
        {0x01, 1, [](Bridge& b) { return b.Sillicon_EFM8UB2_HID_FW_VER() != 0; }},
        {0x13, 4, [](Bridge& b) { return b.MCU8051_TI65982_PowerControl(0x08, 0x00); }},
        {0x14, 3, [&buf](Bridge& b) { return b.Sillicon_EFM8UB2_read_ti_hardware_device_id(buf); }},
        {0x11, 7, [&buf](Bridge& b) { return b.EFM8UB20_SPI_MX25L8006E_Read(0x2000, 4, buf); }},
        {0x12, 20,
         [&buf](Bridge& b) { return b.EFM8UB20_SPI_MX25L8006E_PageProgram(0x40000, 32, buf); }},
        {0x15, 6, [](Bridge& b) { return b.EFM8UB20_SPI_MX25L8006E_CopyRegion(0x12000, 0x2000); }},
    };
    Plug();
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.code});
        Bridge bridge = ThreadBridge();
        // Clearing the faults and running once without any shows that the operation works on this
        // dock, so the failure that follows can be put down to the spoilt byte. It also removes
        // the previous case's fault.
        dock->SetFaults({});
        EXPECT_TRUE(c.run(bridge));
        sim::Fault fault;
        fault.kind = sim::Fault::Kind::WrongEcho;
        fault.code = c.code;
        fault.byte = c.byte;
        dock->SetFaults({fault});
        EXPECT_FALSE(c.run(bridge));
    }
}

TEST_F(SimLinkTest, ProtectedFlashRefusesTheWriteEnable) {
    settings.faults.push_back(*sim::ParseFault("protected"));
    Plug();
    EXPECT_FALSE(ThreadBridge().EFM8UB20_SPI_MX25L8006E_CustomErase(0x2000, 4096));
    // Only the last line and the last log entry are compared, since the erase has already logged
    // the entry of its call by then.
    EXPECT_EQ(rec.status.back(), "WARNING: The data has protected!");
    EXPECT_EQ(Log().back(),
              LogEntry("MCU8051_MX25L8006E_Check_TI_WriteEnable", "The data has protected!"));
}

TEST_F(SimLinkTest, FlashStuckBusyFailsAfterTheBoundInsteadOfHanging) {
    Plug();
    // The fault is added after plugging in, so the dock is opened normally and the flash is stuck
    // from the first status read of the erase.
    dock->AddFault(*sim::ParseFault("wip-stuck"));
    const auto before = clock.now_ms();
    EXPECT_FALSE(ThreadBridge().EFM8UB20_SPI_MX25L8006E_CustomErase(0x2000, 4096));
    EXPECT_GE(clock.now_ms() - before, 120000);
    // The upper limit, twice the bound, makes sure that the operation gives up after one full wait
    // and does not start a second.
    EXPECT_LT(clock.now_ms() - before, 240000);
    EXPECT_EQ(rec.status,
              (std::vector<std::string>{"Waiting for the dock...",
                                        "WARNING: Flash still busy after 120 seconds!"}));
    EXPECT_EQ(Log().back(),
              LogEntry("MCU8051_MX25L8006E_WaitWhileBusy", "Flash still busy after 120 seconds!"));
}

TEST_F(SimLinkTest, PowerRefusedShowsRequestAndAnswerLines) {
    settings.faults.push_back(*sim::ParseFault("power-refused"));
    Plug();
    EXPECT_FALSE(ThreadBridge().MCU8051_TI65982_PowerControl(0x08, 0x08));
    ASSERT_EQ(rec.status.size(), 3u);
    EXPECT_EQ(rec.status[0], "cmd= 03 13 90 08 08");
    // rfind with position 0 tests for a prefix. The first four answer bytes must echo the request
    // while the fifth must differ from 08; which value the dock puts there is left open.
    EXPECT_EQ(rec.status[1].rfind("data= 03 13 90 08 ", 0), 0u) << rec.status[1];
    EXPECT_NE(rec.status[1], "data= 03 13 90 08 08");
    EXPECT_EQ(rec.status[2], "WARNING: The dock refused the power switch!");
}

TEST_F(SimLinkTest, DockThatNeverAnswersCostsThreeReadTimeOuts) {
    // The fault is limited to command 0x01, the version query used below, whose failure result is
    // 0.
    settings.faults.push_back(*sim::ParseFault("no-answer:code=0x01"));
    Plug();
    const auto before = clock.now_ms();
    EXPECT_EQ(ThreadBridge().Sillicon_EFM8UB2_HID_FW_VER(), 0);
    const auto spent = clock.now_ms() - before;
    EXPECT_GE(spent, 3 * kReadTimeoutMs);
    EXPECT_LT(spent, 3 * kReadTimeoutMs + 100);  // plus the trip out
    EXPECT_EQ(Log(), (std::vector<LogEntry>{{"Sillicon_EFM8UB2_HID_FW_VER",
                                             "Failed to Sillicon_EFM8UB2_HID_FW_VER() read"}}));
}

TEST_F(SimLinkTest, DockThatIsGoneFailsWithoutWaiting) {
    Plug();
    dock->Unplug();
    const auto before = clock.now_ms();
    EXPECT_EQ(ThreadBridge().Sillicon_EFM8UB2_HID_FW_VER(), 0);
    EXPECT_FALSE(ThreadBridge().MCU8051_TI65982_PowerControl(0x08, 0x08));
    EXPECT_EQ(clock.now_ms(), before);
    // The version query fails too but leaves no status line, so the single line belongs to the
    // power switch. Both fail on their write, which is why no read time-out is spent.
    EXPECT_EQ(rec.status, std::vector<std::string>{"WARNING: PowerControl write fail!"});
}

TEST_F(SimLinkTest, QueriesReadVersionPowerAndFlashMap) {
    // The first figure is in millivolts and the second in milliamperes: 5 V at 3 A gives 15 W and
    // 20 V at 3.25 A gives 65 W, the larger of which is the expected maximum.
    settings.pdos = {{5000, 3000}, {20000, 3250}};
    // The dock is added without Plug(), so the pair starts out closed. The queries open it by
    // themselves and must have closed it again when they return, as the last check confirms.
    dock = sims.AddDock("dock0", settings);
    ControllerFigures figures;
    ControllerQueries q(env, rec, figures, pair, hid::VirtualDockPath("dock0"));
    ASSERT_TRUE(q.ReadMaxPowerWithRetries());
    ASSERT_TRUE(q.QueryControllerFirmware());
    // The text mirrors the fixture's image version {1, 0x11, 0x09, 0x00, 0x01}: the bytes are
    // written as hex digits, so 0x11 reads 11 and 0x09 loses its leading zero, while the last two
    // keep both digits.
    EXPECT_EQ(figures.CurrentVersionText, "1.11.9_00.01");
    EXPECT_EQ(figures.CurrentMaxPower, 65);
    EXPECT_EQ(figures.SourceCapabilities.PdoCount, 2);
    const Tps65982FirmwareMap& map = figures.DeviceFlashMap;
    EXPECT_EQ(map.Region0Start, 0x2000u);
    EXPECT_EQ(map.Region1Start, 0x12000u);
    EXPECT_EQ(map.Region0Header.Tag, kSampleHeaderTag);
    EXPECT_EQ(map.Region0Length, 0xF514u);
    EXPECT_TRUE(rec.memo.empty());
    EXPECT_FALSE(pair.IsOpen());
}

TEST_F(SimLinkTest, ErasedDockGivesStartsOfFFFFFFFEAndNoVersion) {
    settings.image.clear();
    dock = sims.AddDock("dock0", settings);
    ControllerFigures figures;
    ControllerQueries q(env, rec, figures, pair, hid::VirtualDockPath("dock0"));
    EXPECT_FALSE(q.QueryControllerFirmware());
    // The flash map is filled in although the query returned false, so a caller has to look at the
    // result before using the region starts.
    EXPECT_EQ(figures.DeviceFlashMap.Region0Start, 0xFFFFFFFEu);
    EXPECT_EQ(figures.DeviceFlashMap.Region1Start, 0xFFFFFFFEu);
    EXPECT_EQ(rec.memo,
              std::vector<std::string>{"WARNING: Failed to get current firmware version!"});
}

// What names a dock across a reset: one kind per dock, and keys of two kinds never match.
TEST(DockKeyTest, OneKindPerDockAndNoMatchAcrossKinds) {
    const HidDeviceInfo real{"/dev/hidraw3", 0x10c4, 0x87e1, "SN-1", "1-4.2"};
    // These two share a serial and have no port, so neither can be named by anything but its path.
    const HidDeviceInfo bare{"/dev/hidraw4", 0x10c4, 0x87e1, "SN-2", ""};
    const HidDeviceInfo twin{"/dev/hidraw5", 0x10c4, 0x87e1, "SN-2", ""};
#ifdef _WIN32
    const HidDeviceInfo named{"C:\\sim\\vid_10c4&pid_87e1#dock0.pipe", 0x10c4, 0x87e1, "x", ""};
#else
    // The name of a virtual dock is the part between the "#" and the extension, dock0 here, and it
    // comes before the serial "x" although that one is unique.
    const HidDeviceInfo named{"/run/sim/vid_10c4&pid_87e1#dock0.sock", 0x10c4, 0x87e1, "x", ""};
#endif
    const HidDeviceInfo impostor{"/dev/hidraw6", 0x10c4, 0x87e1, "dock0", ""};
    const std::vector<HidDeviceInfo> present = {real, bare, twin, named, impostor};
    struct Case {
        HidDeviceInfo dock;
        std::string text;
    };
    const Case cases[] = {
        {real, "port:1-4.2"},         // the port first, whatever the serial
        {named, "name:dock0"},        // a virtual dock by its name
        {bare, "path:/dev/hidraw4"},  // a serial another dock shares names nothing
        {impostor, "serial:dock0"},   // unique, but a serial, not a name
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyOfDock(c.dock, present).Text(), c.text) << c.dock.path;
    // Both keys contain the text dock0 and differ in kind alone, so a comparison that ignored the
    // kind would take a real dock for the virtual one.
    EXPECT_NE(KeyOfDock(named, present), KeyOfDock(impostor, present));
    EXPECT_EQ(FindDock(present, KeyOfDock(named, present)), named.path);
    EXPECT_EQ(FindDock({impostor}, KeyOfDock(named, present)), "");  // gone: not the impostor
}

// A dock back from a reset whose controller never answers: the wait ends on the clock, not
// after a number of rounds that each take a query's whole time-outs.
TEST_F(SimLinkTest, AwaitingADockWhoseControllerIsSilentEndsOnTime) {
    settings.image.assign(0x100000, 0xFF);  // boots nothing
    Plug();
    // The key is taken while the dock is still listed, because it is worked out from the present
    // devices.
    const DockKey key = KeyOfPath(path, sims.Enumerate());
    const std::int64_t start = clock.now_ms();
    int tries = 0;
    // The dock is there and gets tried, but the callback keeps returning false, so AwaitDock has
    // to end on its 15000 ms limit and return an empty path. Figures and handle pair are new in
    // every try, so nothing carries over from a failed one.
    const std::string found = AwaitDock(env, key, 15000, 100, [&](const std::string& at) {
        ++tries;
        ControllerFigures figures;
        HidHandlePair queryPair;
        ControllerQueries queries(env, rec, figures, queryPair, at);
        return queries.QueryControllerFirmware();
    });
    EXPECT_EQ(found, "");
    // At least one try shows that the dock was found, so the empty result comes from the silent
    // controller and not from a key that matched nothing.
    EXPECT_GE(tries, 1);
    // 15 s and the last try's own course (a few seconds of time-outs), never rounds of them.
    EXPECT_LT(clock.now_ms() - start, 15000 + 60000);
}

}  // namespace
}  // namespace velkor::testing
