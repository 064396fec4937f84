#pragma once
// The bridge's command set: each operation builds one 64-byte request, exchanges it over a
// fresh ReportChannel, compares the echo and returns its result. Failures are logged and, on
// the update thread, shown as status lines, with the texts the users and logs know.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "velkor/link/hid.hpp"
#include "velkor/link/protocol.hpp"
#include "velkor/link/report_channel.hpp"

namespace velkor {

class StatusSink;

// One side's view of the handle pair and who hears about failures.
struct BridgeIo {
    LinkEnv env;
    HidHandle write_handle = kInvalidHidHandle;
    HidHandle read_handle = kInvalidHidHandle;
    StatusSink* status = nullptr;  // status lines (update thread); null: none shown
    // Requests in flight for runs of page programs and flash reads (RequestWindow); 1: each
    // answer is read before the next request goes out.
    int window = 1;
};

// What an operation reports when its request cannot be written or its answer cannot be read:
// a log entry under the operation's name, or a status line. A null text reports nothing.
struct TransferFailureTexts {
    const char* write = nullptr;
    const char* read = nullptr;
    bool asStatus = false;  // status lines instead of log entries
};

// The busy wait looks at the flash once a second. It gives up once the flash has stayed busy
// through kBusyWaitLimitMs of pauses: twice the slowest operation this command set can start
// (an erase of 255 sectors at the datasheet's 200 ms worst case each, 51 s). A flash that
// never clears write-in-progress, or an absent one reading 0xFF, then fails the operation
// instead of hanging the update.
inline constexpr int kBusyPollMs = 1000;
inline constexpr int kBusyWaitLimitMs = 120000;
inline constexpr const char* kBusyTimeoutLog = "Flash still busy after 120 seconds!";
inline constexpr const char* kBusyTimeoutStatus = "WARNING: Flash still busy after 120 seconds!";
// Once the flash has stayed busy this long, one status line says what the window waits for.
inline constexpr int kBusyNoticeMs = 5000;
inline constexpr const char* kBusyNoticeStatus = "Waiting for the dock...";

class Bridge {
public:
    explicit Bridge(const BridgeIo& io) : io_(io) {}

    std::uint16_t Sillicon_EFM8UB2_HID_FW_VER();  // 0 on any failure
    bool Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN();
    bool Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL();
    bool Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI(std::uint8_t& pinByte);
    bool Sillicon_EFM8UB2_MODE_PIN_READ(std::uint8_t& pinByte);
    bool MCU8051_TI65982_PowerControl(std::uint8_t mask, std::uint8_t value);
    bool Sillicon_EFM8UB2_read_ti_hardware_device_id(std::uint8_t identity[12]);
    bool MCU8051_MX25L8006E_RDID(std::uint8_t flashId[3]);
    bool MCU8051_MX25L8006E_Read_StatusRegister(ReportChannel& channel);
    // Polls once a second while write-in-progress is set, up to a bound; false when the status
    // could not be read or the flash stayed busy past the bound.
    bool MCU8051_MX25L8006E_WaitWhileBusy();
    bool MCU8051_MX25L8006E_Check_TI_WriteEnable();
    bool MCU8051_MX25L8006E_WriteEnable();
    bool MCU8051_MX25L8006E_WriteDisable();
    bool EFM8UB20_SPI_MX25L8006E_CustomErase(std::uint32_t address, std::uint32_t size);
    // n at most 56. The first form takes the caller's bytes, the second the image's bytes at
    // offset = address (the image is a picture of the flash).
    bool EFM8UB20_SPI_MX25L8006E_PageProgram(std::uint32_t address, std::uint8_t n,
                                             const std::uint8_t* data);
    bool EFM8UB20_SPI_MX25L8006E_PageProgram(const std::uint8_t* image, std::uint32_t address,
                                             std::uint8_t n);
    bool EFM8UB20_SPI_MX25L8006E_CopyRegion(std::uint32_t source, std::uint32_t destination);
    bool Sillicon_EFM8UB2_DEVICE_RESET();
    // n at most 56.
    bool EFM8UB20_SPI_MX25L8006E_Read(std::uint32_t address, std::uint8_t n, std::uint8_t* out);

    // Writes the channel's request and, unless readAnswer is false, reads the answer into it.
    // A failure is reported with its text, logged under functionName and the caller's source
    // file; true when both went through.
    bool Transfer(ReportChannel& channel, const char* functionName,
                  const TransferFailureTexts& texts, bool readAnswer = true,
                  const char* sourceFile = __builtin_FILE());

    const BridgeIo& io() const { return io_; }

private:
    enum class BusyState { Idle, Unreadable, TimedOut };

    BusyState WaitUntilIdle();
    // The logger's own signature, so VELKOR_LOG(*this, ...) names the calling operation; a
    // bridge without a logger logs nothing.
    void Log(const std::string& message, const char* functionName, const char* sourceFile);
    void Status(const std::string& line);

    BridgeIo io_;
};

// Page programs and flash reads with up to `depth` requests in flight (1: lock-step, as the
// bridge's own operations). A request goes out as soon as the window has room; each answer is
// read in turn and must echo its own request, so an answer that is missing, out of order or
// foreign fails as a wrong echo fails in lock-step. Only requests whose answers decide nothing
// go through here; everything else is sent after Finish, when no answer is outstanding.
class RequestWindow {
public:
    RequestWindow(Bridge& bridge, int depth);
    // Reads and drops the answers still due, so the next operation reads its own.
    ~RequestWindow();
    RequestWindow(const RequestWindow&) = delete;
    RequestWindow& operator=(const RequestWindow&) = delete;

    // false once any request of the window has failed (later ones are not sent).
    bool PageProgram(std::uint32_t address, std::uint8_t n, const std::uint8_t* data);
    // out is filled when the answer is read (by a later call or Finish).
    bool Read(std::uint32_t address, std::uint8_t n, std::uint8_t* out);
    // Reads every answer still due; false if one failed.
    bool Finish();

    // Called for each request whose answer has been read and matched, in request order.
    void OnAnswer(std::function<void(std::uint32_t address, std::uint8_t n)> answered) {
        answered_ = std::move(answered);
    }
    // Once a call has failed: the address of the request whose write or answer failed.
    std::uint32_t FailedAddress() const { return failedAddress_; }

    // Tests: answers are taken without comparing their echo.
    static void SetEchoCheckForTests(bool on);

private:
    struct InFlight {
        Report request{};
        std::size_t echoLast = 0;
        std::uint32_t address = 0;
        std::uint8_t* out = nullptr;  // a read's data goes here
        std::uint8_t n = 0;
    };
    bool Send(const InFlight& request);
    bool TakeOldest();
    void Abandon();

    bool Fail(std::uint32_t address);
    void Answered(std::uint32_t address, std::uint8_t n) const;

    Bridge& bridge_;
    std::size_t depth_;
    std::deque<InFlight> inFlight_;
    std::function<void(std::uint32_t, std::uint8_t)> answered_;
    bool failed_ = false;
    std::uint32_t failedAddress_ = 0;
};

// A dock opened for one short piece of work (a probe, a check, a read-back): both handles and a
// bridge over them, writing on second and reading on first as the update thread does. The
// handles are closed when it goes.
class OpenedBridge {
public:
    OpenedBridge(const LinkEnv& env, const std::string& path);
    ~OpenedBridge();
    OpenedBridge(const OpenedBridge&) = delete;
    OpenedBridge& operator=(const OpenedBridge&) = delete;

    bool IsOpen() const { return open_; }
    OpenError LastOpenError() const { return hid_.LastOpenError(); }
    Bridge& bridge() { return bridge_; }

private:
    HID hid_;
    HidHandlePair pair_;
    bool open_;
    Bridge bridge_;
};

}  // namespace velkor
