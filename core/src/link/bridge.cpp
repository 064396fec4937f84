/*
 * Turns flash, pin, power and identity operations into report exchanges with the bridge chip: a
 * request is built in a ReportChannel, Transfer moves it, and the caller compares the answer's
 * leading bytes with the request. An erase first goes through write enable, which waits for an
 * idle flash and checks the status register; page programs and region copies send no write enable
 * and do not wait. RequestWindow sends several page programs or reads before taking their answers,
 * and pairs answers with requests by order. Its first failure ends the window for good.
 */
#include "velkor/link/bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "velkor/clock.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/sinks.hpp"

namespace velkor {
namespace {

// Fills the request from byte 0 on: the report id, then the given bytes.
void Fill(std::uint8_t* out, std::initializer_list<std::uint8_t> bytes) {
    // The report id is byte 0, so the command is byte 1 and its arguments start at byte 2. Bytes
    // past the list are left as they were.
    out[0] = kReportId;
    std::size_t i = 1;
    for (std::uint8_t b : bytes)
        out[i++] = b;
}

// Bytes 0..last of the response equal those of the request.
bool EchoMatches(ReportChannel& channel, std::size_t last) {
    // The index is inclusive: a last of 4 compares five bytes, the report id, the command and
    // three arguments.
    return std::memcmp(channel.Out(), channel.In(), last + 1) == 0;
}

// Splits a flash address for a request, high byte first: 0x012345 gives 0x01 at shift 16, 0x23 at
// 8 and 0x45 at 0.
std::uint8_t Byte(std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFFu);
}

// The five leading bytes of a report as "cmd= 03 13 90 08 08".
std::string FormatFive(const char* label, const std::uint8_t* bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %02x %02x %02x %02x %02x", label, unsigned{bytes[0]},
                  unsigned{bytes[1]}, unsigned{bytes[2]}, unsigned{bytes[3]}, unsigned{bytes[4]});
    return text;
}

// Made on first use and shared by the bridges whose environment brings no clock.
Clock& FallbackClock() {
    static Clock clock(Clock::Mode::Real);
    return clock;
}

}  // namespace

void Bridge::Log(const std::string& message, const char* functionName, const char* sourceFile) {
    if (io_.env.logger)
        io_.env.logger->Log(message, functionName, sourceFile);
}

void Bridge::Status(const std::string& line) {
    if (io_.status)
        io_.status->ShowStatus(line);
}

// True says only that the exchange took place; comparing the echo is left to the caller. A null
// text makes that failure silent, so the result must not be ignored. With readAnswer false nothing
// is read, and an answer that does come stays queued for a later read.
bool Bridge::Transfer(ReportChannel& channel, const char* functionName,
                      const TransferFailureTexts& texts, bool readAnswer, const char* sourceFile) {
    const char* failure = nullptr;
    if (!channel.WriteReport(io_.write_handle, kWriteAttempts, kWriteTimeoutMs))
        failure = texts.write;
    else if (readAnswer && !channel.ReadReport(io_.read_handle, kReadAttempts, kReadTimeoutMs))
        failure = texts.read;
    else
        return true;
    if (failure != nullptr) {
        if (texts.asStatus)
            Status(failure);
        else
            Log(failure, functionName, sourceFile);
    }
    return false;
}

// A failed exchange or a wrong echo gives 0, so callers must take 0 as "unknown". The version
// arrives low byte first: 0x71 then 0x00 reads as 113.
std::uint16_t Bridge::Sillicon_EFM8UB2_HID_FW_VER() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdBridgeVersion});
    if (!Transfer(channel, __func__,
                  {"Failed to Sillicon_EFM8UB2_HID_FW_VER() write",
                   "Failed to Sillicon_EFM8UB2_HID_FW_VER() read"}))
        return 0;
    if (!EchoMatches(channel, 1))
        return 0;
    const std::uint8_t* in = channel.In();
    return static_cast<std::uint16_t>(in[kAnswerVersionByte] | (in[kAnswerVersionByte + 1] << 8));
}

// A port write carries a register, a mask and a value. The value 0x00 under the mask selects open
// drain here, while the next two functions send the mask itself as the value.
bool Bridge::Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdPortWrite, kPort2OutputMode, kModePinMask, 0x00});
    if (!Transfer(channel, __func__,
                  {"Failed to Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() write",
                   "Failed to Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() read"}))
        return false;
    return EchoMatches(channel, 4);
}

bool Bridge::Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdPortWrite, kPort2InputMode, kModePinMask, kModePinMask});
    if (!Transfer(channel, __func__,
                  {"Failed to Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() write",
                   "Failed to Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() read"}))
        return false;
    return EchoMatches(channel, 4);
}

bool Bridge::Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI(std::uint8_t& pinByte) {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdPortWrite, kPort2, kModePinMask, kModePinMask});
    if (!Transfer(channel, __func__,
                  {"Failed to Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI() write",
                   "Failed to Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI() read"}))
        return false;
    // The pin byte takes the place of the value's echo.
    if (!EchoMatches(channel, kAnswerPinByte - 1))
        return false;
    pinByte = channel.In()[kAnswerPinByte];
    return true;
}

// The order matters: a pin written high is released rather than driven only when it is open drain,
// and only then can the byte that comes back show a level set from outside. The byte is handed
// over unmasked.
bool Bridge::Sillicon_EFM8UB2_MODE_PIN_READ(std::uint8_t& pinByte) {
    if (!Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() || !Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL()) {
        Status("WARNING: MODE_PIN_INPUT_DIGITAL fail!");
        return false;
    }
    return Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI(pinByte);
}

bool Bridge::MCU8051_TI65982_PowerControl(std::uint8_t mask, std::uint8_t value) {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdPortWrite, kPort1, mask, value});
    if (!Transfer(channel, __func__,
                  {"WARNING: PowerControl write fail!", "WARNING: PowerControl read fail!", true}))
        return false;
    // The echo includes mask and value, so an answer that differs in either counts as a refusal,
    // and both reports are then shown side by side.
    if (EchoMatches(channel, 4))
        return true;
    for (const std::string& line :
         {FormatFive("cmd=", channel.Out()), FormatFive("data=", channel.In())}) {
        Status(line);
        VELKOR_LOG(*this, line);
    }
    // The bytes alone do not tell a user what went wrong.
    Status("WARNING: The dock refused the power switch!");
    return false;
}

// The buffer must hold kTpsIdentityLength bytes. It is written only after the echo has matched, so
// a failure leaves it as it was.
bool Bridge::Sillicon_EFM8UB2_read_ti_hardware_device_id(std::uint8_t identity[12]) {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdI2cRead, kTpsIdentityLength, kControllerAddress, kTpsRegIdentity});
    if (!Transfer(channel, __func__,
                  {"Failed to Sillicon_EFM8UB2_TI_UID_READ() write",
                   "Failed to Sillicon_EFM8UB2_TI_UID_READ() read"}))
        return false;
    if (!EchoMatches(channel, 4))
        return false;
    std::memcpy(identity, channel.In() + kAnswerRegisterByte, kTpsIdentityLength);
    return true;
}

bool Bridge::MCU8051_MX25L8006E_RDID(std::uint8_t flashId[3]) {
    ReportChannel channel(*io_.env.backend);
    // In a read request the byte after the command is the number of bytes wanted back, and the
    // next one the number sent to the flash: here three id bytes for one opcode byte.
    Fill(channel.Out(), {kCmdSpiRead, 0x03, 0x01, kFlashOpReadId});
    if (!Transfer(channel, __func__,
                  {"Failed to MCU8051_MX25L8006E_RDID() write",
                   "Failed to MCU8051_MX25L8006E_RDID() read"}))
        return false;
    const std::uint8_t* id = channel.In() + kAnswerSpiByte;
    // One flash type is accepted. Another id fails just like a broken exchange, and flashId is not
    // filled in.
    if (!EchoMatches(channel, 4) || id[0] != kFlashManufacturerId || id[1] != kFlashMemoryType ||
        id[2] != kFlashMemoryDensity)
        return false;
    std::memcpy(flashId, id, 3);
    return true;
}

// The caller supplies the channel because the result stays in it. A failed write is logged, but a
// failed read is silent, as its text is null.
bool Bridge::MCU8051_MX25L8006E_Read_StatusRegister(ReportChannel& channel) {
    Fill(channel.Out(), {kCmdSpiRead, 0x01, 0x01, kFlashOpReadStatus});
    if (!Transfer(channel, __func__, {"MCU8051_MX25L8006E_ReadStatus", nullptr}))
        return false;
    // The status byte stays in the input buffer (kAnswerSpiByte) for the caller.
    return EchoMatches(channel, 4);
}

Bridge::BusyState Bridge::WaitUntilIdle() {
    Clock& clock = io_.env.clock ? *io_.env.clock : FallbackClock();
    // waitedMs adds up the sleeps, not the time the exchanges take, so the real wait is somewhat
    // longer than the limit. The first poll comes without a sleep, and because idle is tested
    // before the limit, a flash that finishes by the last poll still counts as idle.
    for (int waitedMs = 0;; waitedMs += kBusyPollMs) {
        std::uint8_t status = 0;
        {
            // This channel lives only for the inner block, so it is not held during the sleep.
            ReportChannel channel(*io_.env.backend);
            if (!MCU8051_MX25L8006E_Read_StatusRegister(channel))
                return BusyState::Unreadable;
            status = channel.In()[kAnswerSpiByte];
        }
        if ((status & kFlashStatusWip) == 0)
            return BusyState::Idle;
        // Long erases are normal, but a silent window looks hung.
        if (waitedMs == kBusyNoticeMs)
            Status(kBusyNoticeStatus);
        if (waitedMs >= kBusyWaitLimitMs) {
            Status(kBusyTimeoutStatus);
            VELKOR_LOG_AS(*this, "MCU8051_MX25L8006E_WaitWhileBusy", kBusyTimeoutLog);
            return BusyState::TimedOut;
        }
        clock.sleep_ms(kBusyPollMs);
    }
}

// Merges an unreadable status with a timeout. Code that must tell the two apart calls
// WaitUntilIdle itself.
bool Bridge::MCU8051_MX25L8006E_WaitWhileBusy() { return WaitUntilIdle() == BusyState::Idle; }

bool Bridge::MCU8051_MX25L8006E_Check_TI_WriteEnable() {
    std::uint8_t status = 0;
    {
        ReportChannel channel(*io_.env.backend);
        if (!MCU8051_MX25L8006E_Read_StatusRegister(channel)) {
            Status("WARNING: Failed to read status register!");
            VELKOR_LOG(*this, "Failed to read status register!");
            return false;
        }
        // The protection, write enable and busy tests below all use this one reading.
        status = channel.In()[kAnswerSpiByte];
    }
    if (status & kFlashStatusSrwd) {
        Status("WARNING: The data has protected!");
        VELKOR_LOG(*this, "The data has protected!");
        return false;
    }
    if ((status & kFlashStatusWel) == 0) {
        Status("WARNING: Failed to enable write on status register!");
        VELKOR_LOG(*this, "Failed to enable write  on status register!");
        return false;
    }
    // An unreadable status here lets the operation go on, as it always has; only a flash that
    // stays busy past the bound fails it.
    if ((status & kFlashStatusWip) && WaitUntilIdle() == BusyState::TimedOut)
        return false;
    return true;
}

bool Bridge::MCU8051_MX25L8006E_WriteEnable() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdSpiWrite, 0x00, 0x01, kFlashOpWriteEnable});
    // Only a timeout stops here; an unreadable status lets the request go out, and the check after
    // it then reads the status again.
    if (WaitUntilIdle() == BusyState::TimedOut)
        return false;
    if (!Transfer(channel, __func__,
                  {"Failed to MCU8051_MX25L8006E_WriteEnable() write ",
                   "Failed to MCU8051_MX25L8006E_WriteEnable() read "}))
        return false;
    if (!EchoMatches(channel, 4))
        return false;
    // The answer has been used, and the check that follows opens a channel of its own.
    channel.Release();
    return MCU8051_MX25L8006E_Check_TI_WriteEnable();
}

bool Bridge::MCU8051_MX25L8006E_WriteDisable() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdSpiWrite, 0x00, 0x01, kFlashOpWriteDisable});
    return Transfer(channel, __func__, {}) && EchoMatches(channel, 4);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_CustomErase(std::uint32_t address, std::uint32_t size) {
    ReportChannel channel(*io_.env.backend);
    // Rounds up, since the flash erases whole sectors: two sectors and one byte become three. A
    // count of 256 would be cut to 0 in the request's single byte, so the limit is tested on this
    // uncut value before anything is sent.
    const std::uint32_t sectors = size / kFlashSectorSize + (size % kFlashSectorSize ? 1u : 0u);
    Fill(channel.Out(),
         {kCmdSpiWrite, static_cast<std::uint8_t>(sectors), 0x04, kFlashOpSectorErase,
          Byte(address, 16), Byte(address, 8), Byte(address, 0)});
    VELKOR_LOG(*this, "EFM8UB20_SPI_MX25L8006E_CustomErase() ");
    if (sectors > kMaxEraseSectors) {
        // The count travels in one byte: a larger erase would silently erase less.
        VELKOR_LOG(*this, "EFM8UB20_SPI_MX25L8006E_CustomErase() size over 255 sectors");
        return false;
    }
    // The flash drops its write enable after each erase or program, so every erase needs a new
    // one.
    if (!MCU8051_MX25L8006E_WriteEnable())
        return false;
    if (!Transfer(channel, __func__,
                  {"EFM8UB20_SPI_MX25L8006E_CustomErase() write ",
                   "EFM8UB20_SPI_MX25L8006E_CustomErase() read "}))
        return false;
    // Bytes 0 to 7 take in the whole address. There is no wait for the flash here; the next write
    // enable does that.
    return EchoMatches(channel, 7);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_PageProgram(std::uint32_t address, std::uint8_t n,
                                                 const std::uint8_t* data) {
    // Keeps the data within its part of the report. With n of 0 a null pointer is accepted, as
    // nothing is copied.
    if (n > kMaxFlashDataBytes || (n > 0 && data == nullptr))
        return false;
    ReportChannel channel(*io_.env.backend);
    std::uint8_t* out = channel.Out();
    // The third byte counts what goes to the flash: the opcode, three address bytes and the data,
    // so 32 data bytes give 36.
    Fill(out, {kCmdSpiWrite, n, static_cast<std::uint8_t>(n + 4), kFlashOpPageProgram,
               Byte(address, 16), Byte(address, 8), Byte(address, 0)});
    if (n > 0)
        std::memcpy(out + kSpiDataByte, data, n);
    // The echo covers the header and every data byte.
    return Transfer(channel, __func__, {}) && EchoMatches(channel, kSpiDataByte - 1 + n);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_PageProgram(const std::uint8_t* image, std::uint32_t address,
                                                 std::uint8_t n) {
    if (image == nullptr)
        return false;
    // The address serves both as flash address and as index, so image must start at flash address
    // 0 and reach at least address + n bytes.
    return EFM8UB20_SPI_MX25L8006E_PageProgram(address, n, image + address);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_CopyRegion(std::uint32_t source, std::uint32_t destination) {
    ReportChannel channel(*io_.env.backend);
    // The low address bytes are not sent: 0x012345 would travel as 01 23. Source and destination
    // must therefore be multiples of 256.
    Fill(channel.Out(), {kCmdCopyRegion, kCopyRegionSectors, kCopyRegionSectors, Byte(source, 16),
                         Byte(source, 8), Byte(destination, 16), Byte(destination, 8)});
    return Transfer(channel, __func__, {}) && EchoMatches(channel, 7);
}

bool Bridge::Sillicon_EFM8UB2_DEVICE_RESET() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdDeviceReset, kDeviceResetArgs[0], kDeviceResetArgs[1],
                         kDeviceResetArgs[2], kDeviceResetArgs[3]});
    // The dock drops off the bus at once: no response to wait for.
    return Transfer(channel, __func__, {"WARNING: PowerControl write fail!", nullptr, true}, false);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_Read(std::uint32_t address, std::uint8_t n,
                                          std::uint8_t* out) {
    if (n > kMaxFlashDataBytes || (n > 0 && out == nullptr))
        return false;
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdSpiRead, n, 0x04, kFlashOpRead, Byte(address, 16), Byte(address, 8),
                         Byte(address, 0)});
    // The echo covers only the header, because the flash data follows it. The caller's buffer is
    // written only when the header matches.
    if (!Transfer(channel, __func__, {}) || !EchoMatches(channel, 7))
        return false;
    if (n > 0)
        std::memcpy(out, channel.In() + kSpiDataByte, n);
    return true;
}

namespace {
// One switch for all windows. It affects only answers taken from a window deeper than 1, since at
// depth 1 the bridge's own functions compare the echo.
bool echoCheck = true;
}  // namespace

void RequestWindow::SetEchoCheckForTests(bool on) { echoCheck = on; }

// A depth below 1 becomes 1. With 0, Send would find the window full while it was empty and take
// an answer nobody had asked for.
RequestWindow::RequestWindow(Bridge& bridge, int depth)
    : bridge_(bridge), depth_(static_cast<std::size_t>(std::max(depth, 1))) {}

// Drains outstanding answers but cannot report how they turned out; call Finish first to learn
// that.
RequestWindow::~RequestWindow() { Abandon(); }

// At depth 1 the answer is checked before returning. Deeper, true means only that the request was
// sent, and a failure shows up in a later call or in Finish. The data is copied into the request,
// so the caller may reuse its buffer at once.
bool RequestWindow::PageProgram(std::uint32_t address, std::uint8_t n, const std::uint8_t* data) {
    if (failed_)
        return false;
    if (depth_ == 1) {
        if (!bridge_.EFM8UB20_SPI_MX25L8006E_PageProgram(address, n, data))
            return Fail(address);
        Answered(address, n);
        return true;
    }
    if (n > kMaxFlashDataBytes || (n > 0 && data == nullptr))
        return Fail(address);
    InFlight request{{}, kSpiDataByte - 1 + n, address, nullptr, n};
    Fill(request.request.data(),
         {kCmdSpiWrite, n, static_cast<std::uint8_t>(n + 4), kFlashOpPageProgram, Byte(address, 16),
          Byte(address, 8), Byte(address, 0)});
    if (n > 0)
        std::memcpy(request.request.data() + kSpiDataByte, data, n);
    return Send(request);
}

// Deeper than 1, out is filled only when the answer is taken, so it must stay valid until Finish
// or until the window is gone.
bool RequestWindow::Read(std::uint32_t address, std::uint8_t n, std::uint8_t* out) {
    if (failed_)
        return false;
    if (depth_ == 1) {
        if (!bridge_.EFM8UB20_SPI_MX25L8006E_Read(address, n, out))
            return Fail(address);
        Answered(address, n);
        return true;
    }
    if (n > kMaxFlashDataBytes || (n > 0 && out == nullptr))
        return Fail(address);
    InFlight request{{}, 7, address, out, n};
    Fill(request.request.data(), {kCmdSpiRead, n, 0x04, kFlashOpRead, Byte(address, 16),
                                  Byte(address, 8), Byte(address, 0)});
    return Send(request);
}

// With a depth of 3, the fourth request first takes the first one's answer, so at most three are
// outstanding.
bool RequestWindow::Send(const InFlight& request) {
    // The window is full: the oldest answer first.
    while (inFlight_.size() >= depth_) {
        if (!TakeOldest())
            return false;
    }
    ReportChannel channel(*bridge_.io().env.backend);
    std::memcpy(channel.Out(), request.request.data(), request.request.size());
    if (!bridge_.Transfer(channel, "RequestWindow", {}, false))
        return Fail(request.address);
    // Queued only after a successful send: Abandon reads one answer per queued request and would
    // otherwise wait for one that never comes.
    inFlight_.push_back(request);
    return true;
}

bool RequestWindow::TakeOldest() {
    // Taken off the queue before the read, so that a failure here does not make Abandon wait for
    // the same answer again.
    const InFlight oldest = inFlight_.front();
    inFlight_.pop_front();
    ReportChannel channel(*bridge_.io().env.backend);
    const bool read = channel.ReadReport(bridge_.io().read_handle, kReadAttempts, kReadTimeoutMs);
    // The comparison uses the stored request, because this channel did not send it and its output
    // buffer does not hold it.
    const bool echoed = read && (!echoCheck || std::memcmp(oldest.request.data(), channel.In(),
                                                           oldest.echoLast + 1) == 0);
    if (!echoed)
        return Fail(oldest.address);
    if (oldest.out != nullptr && oldest.n > 0)
        std::memcpy(oldest.out, channel.In() + kSpiDataByte, oldest.n);
    Answered(oldest.address, oldest.n);
    return true;
}

// Must be called after the last request: only then is every answer checked and every read buffer
// filled. An earlier failure also gives false here.
bool RequestWindow::Finish() {
    while (!failed_ && !inFlight_.empty()) {
        if (!TakeOldest())
            return false;
    }
    return !failed_;
}

// Keeps the address of the first failure, as later requests are turned away while failed_ is set.
// The constant false lets callers return this call directly.
bool RequestWindow::Fail(std::uint32_t address) {
    failed_ = true;
    failedAddress_ = address;
    Abandon();
    return false;
}

// Runs in request order, and for a read after the data has reached the caller's buffer.
void RequestWindow::Answered(std::uint32_t address, std::uint8_t n) const {
    if (answered_)
        answered_(address, n);
}

void RequestWindow::Abandon() {
    // Answers to requests already sent would otherwise be read as the next operation's.
    while (!inFlight_.empty()) {
        inFlight_.pop_front();
        ReportChannel channel(*bridge_.io().env.backend);
        // The result is ignored: the answer is only being removed. On a dead link each queued
        // request can use up all its read attempts.
        channel.ReadReport(bridge_.io().read_handle, kReadAttempts, kReadTimeoutMs);
    }
}

// Members are initialised in the order the class declares them, not in this list's order. The
// handles must be opened before bridge_ copies them, so hid_ and pair_ must be declared before
// open_, and open_ before bridge_.
OpenedBridge::OpenedBridge(const LinkEnv& env, const std::string& path)
    : hid_(env),
      open_(hid_.OpenOverlapped(pair_, path)),
      bridge_(BridgeIo{env, pair_.second, pair_.first, nullptr}) {}

// The body runs before any member is destroyed, so hid_ still exists to close the pair.
OpenedBridge::~OpenedBridge() { hid_.Close(pair_); }

}  // namespace velkor
