// Arbitrary dock answers for every bridge command and controller query: nothing may read or
// write outside the 64-byte reports or the records they fill, whatever the answer claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "../tests/core/link/fake_backend.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/sinks.hpp"
#include "velkor/update/flash_verify.hpp"

#include <cstdlib>
#include <vector>

namespace {

struct NullSinks : velkor::StatusSink, velkor::MemoSink, velkor::MessageBoxSink {
    void ShowStatus(const std::string&) override {}
    void AppendMemo(const std::string&) override {}
    void ShowMessageBox(const std::string&, const std::string&, velkor::BoxIcon) override {}
};

// The sanitizers cannot see a write past the sixth PDO that stays inside the record around it,
// so the count that bounds every loop over the PDOs is checked here.
void CheckPdoCount(const velkor::TxSourceCapabilities& caps) {
    if (caps.PdoCount > velkor::kMaxPdos)
        std::abort();
}

// Each answer is one control byte and up to 64 answer bytes. Control bit 0 copies the
// request's first 5 + (control >> 2) bytes into the answer so that the decoders behind the
// echo checks are reached;
// bit 1 leaves the request unanswered. The dock goes silent when the input runs out.
struct FuzzDock {
    const std::uint8_t* data;
    std::size_t size;

    std::optional<velkor::Report> operator()(const velkor::Report& request) {
        if (size == 0)
            return std::nullopt;
        const std::uint8_t control = *data++;
        --size;
        if (control & 0x02)
            return std::nullopt;
        velkor::Report answer{};
        const std::size_t n = size < answer.size() ? size : answer.size();
        std::memcpy(answer.data(), data, n);
        data += n;
        size -= n;
        if (control & 0x01) {
            const std::size_t echo = 5u + (control >> 2u);
            std::memcpy(answer.data(), request.data(), echo < answer.size() ? echo : answer.size());
        }
        return answer;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkor;
    Clock clock(Clock::Mode::Instant);
    testing::FakeBackend backend(clock);
    backend.respond = FuzzDock{data, size};
    NullSinks sinks;
    LinkEnv env{&backend, &clock, nullptr, &sinks};

    if (size >= 2 * kReportSize) {
        Report a{}, b{};
        std::memcpy(a.data(), data, kReportSize);
        std::memcpy(b.data(), data + kReportSize, kReportSize);
        (void)DecodeFirmwareVersion(a, b);
        CheckPdoCount(DecodeSourceCapabilities(a).caps);
    }

    Bridge bridge(BridgeIo{env, 1, 2, &sinks});
    std::uint8_t pin = 0, identity[12], flashId[3], buffer[56];
    const std::uint8_t program[56] = {};
    bridge.Sillicon_EFM8UB2_HID_FW_VER();
    bridge.Sillicon_EFM8UB2_MODE_PIN_READ(pin);
    bridge.MCU8051_TI65982_PowerControl(0x08, 0x08);
    bridge.Sillicon_EFM8UB2_read_ti_hardware_device_id(identity);
    bridge.MCU8051_MX25L8006E_RDID(flashId);
    bridge.EFM8UB20_SPI_MX25L8006E_CustomErase(0x2000, 0xF514);
    bridge.EFM8UB20_SPI_MX25L8006E_PageProgram(0x2000, 56, program);
    bridge.EFM8UB20_SPI_MX25L8006E_CopyRegion(0x12000, 0x2000);
    bridge.EFM8UB20_SPI_MX25L8006E_Read(0x2000, 56, buffer);
    bridge.MCU8051_MX25L8006E_WriteDisable();
    bridge.Sillicon_EFM8UB2_DEVICE_RESET();

    // The flash read-back: a short stretch, and the whole check of an image's written spans.
    // Whatever the dock answers, a Match means every byte compared equal.
    std::uint8_t stretch[200];
    std::uint32_t failedAt = 0;
    (void)ReadFlashRange(bridge, 0x1FF0, sizeof stretch, stretch, {}, &failedAt);
    static const std::vector<std::uint8_t> image = MakeSampleImage({1, 0x12, 0, 2, 0x16});
    static const Tps65982FirmwareMap map = [] {
        Tps65982FirmwareMap m;
        (void)m.Parse(image.data(), image.size());
        return m;
    }();
    const VerifyResult verified = VerifyFlash(bridge, image.data(), image.size(), map);
    if (verified.outcome == VerifyResult::Outcome::Match && verified.bytesCompared == 0)
        std::abort();

    ControllerFigures figures;
    HidHandlePair pair;
    ControllerQueries queries(env, sinks, figures, pair, "fuzz#vid_10c4&pid_87e1");
    queries.ReadMaxPowerWithRetries();
    queries.QueryControllerFirmware();
    CheckPdoCount(figures.SourceCapabilities);
    queries.ComputeMaximumPower();
    return 0;
}
