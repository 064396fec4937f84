#pragma once
// A virtual dock: bridge, flash and controller with the dock's settings and faults, on the
// shared clock. Transports (in process, socket) feed it output reports and deliver its input
// reports; tests inspect it. Every public member is safe to call from any thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velkor/clock.hpp"
#include "velkor/hid_backend.hpp"
#include "velkor/sim/bridge.hpp"
#include "velkor/sim/controller.hpp"
#include "velkor/sim/fault.hpp"
#include "velkor/sim/flash.hpp"

namespace velkor::sim {

// A replay: the dock answers the k-th request only when it is the k-th recorded request, byte
// for byte, with that request's recorded answers; at the first other request, or one past the
// end, it leaves the bus for good. The simulator's own form of a recording (the tool fills it
// from the file), so the models need no JSON.
struct ReplayScript {
    struct Answer {
        Duration after{};  // recorded time from the request to this answer
        Report report{};
    };
    struct Step {
        Report request{};  // padded with zeros to 64 bytes
        std::vector<Answer> answers;
    };
    enum class Pace {
        Fast,     // each answer one frame after its request (none on an instant clock)
        Recorded  // each answer at its recorded time after its request arrived
    };
    std::vector<Step> steps;
    Pace pace = Pace::Fast;
};

struct ReplayStatus {
    enum class State { Running, Complete, Diverged, Ended };
    State state = State::Running;
    std::uint64_t matched = 0;       // requests matched and answered
    std::uint64_t of = 0;            // requests in the recording
    std::uint64_t report = 0;        // Diverged, Ended: the request's number, from 1
    std::optional<Report> expected;  // Diverged: the recorded request
    std::optional<Report> received;  // Diverged, Ended: what came
};

// "running", "complete", "diverged", "ended".
const char* ReplayStateText(ReplayStatus::State state);
// The 64 bytes as 128 lower-case hex digits (as a recording writes them).
std::string HexText(const Report& report);
// The line a replay prints when it completes, diverges or ends (docs/RECORDING.md).
std::string ReplayNotice(const ReplayStatus& status);

struct DockSettings {
    std::uint16_t bridge_version = 120;
    std::uint8_t board = 64;
    std::uint32_t hardware_id = 0x1100;
    std::vector<Pdo> pdos = {{5000, 3000}, {20000, 5000}};
    std::vector<std::uint8_t> image;  // initial flash contents from address 0; empty: erased
    FlashTimings flash_timings;
    Duration usb_out = std::chrono::milliseconds(1);  // host to dock, per report
    Duration usb_in = std::chrono::milliseconds(1);   // dock to host, per report
    Duration reset_delay = std::chrono::milliseconds(1000);
    Duration flash_wait_limit = std::chrono::milliseconds(2500);
    std::vector<Fault> faults;
    // Set: the dock replays this script instead of running its models (faults do not apply).
    std::optional<ReplayScript> replay;
    // Told (with the dock's lock held) each time the replay completes, diverges or ends.
    std::function<void(const ReplayStatus&)> on_replay_stop;
};

struct Exchange {
    Duration at{};  // when the request reached the dock
    Report request{};
    std::optional<Report> answer;
};

// One line per report: "> " or "< " and the 64 bytes in lower-case hex separated by blanks.
std::string HexLine(char direction, const Report& report);

class Dock {
public:
    Dock(Clock& clock, DockSettings settings = {});
    Dock(const Dock&) = delete;
    Dock& operator=(const Dock&) = delete;

    struct Delivery {
        Report report{};
        Duration ready_at{};  // when the host can read it (clock time)
    };
    struct Outcome {
        std::optional<Delivery> answer;
        std::vector<Delivery> more;  // a replay's further answers to the same request, in order
        bool gone = false;           // the dock dropped off the bus while handling the report
        // A bridge that answers from its receive buffer (buffer-overwritten): the answer to the
        // report before, remade from this report's bytes. It replaces the queued answer that
        // falls due at the same time.
        std::optional<Delivery> revised;
    };

    // One output report from the host, arriving now (the transport has charged the trip out).
    // Reports shorter than 64 bytes are padded with zeros.
    Outcome Receive(const std::uint8_t* data, std::size_t len);
    // The same for a transport on which nothing else charges the trip out (the socket
    // server): the report reaches the dock one frame (usb_out) after it was handed over, and
    // no sooner than a frame after the report before it.
    Outcome ReceiveOverBus(const std::uint8_t* data, std::size_t len);

    // On the bus now: powered, linked, and back from a reset once its delay has passed.
    bool Present();
    // When a reset dock comes back, if it is away for a reset.
    std::optional<Duration> ReturnsAt();
    // Counts departures; a handle opened before the last departure is dead.
    std::uint64_t Generation();

    // Unplug: power and link gone (flash work under way is cut). Plug: power and link back;
    // a dock that lost power starts afresh and the controller boots.
    void Unplug();
    void Plug();

    void SetFaults(std::vector<Fault> faults);
    void AddFault(const Fault& fault);
    std::vector<Fault> Faults();

    // Inspection.
    std::vector<std::uint8_t> FlashBytes();
    void LoadFlash(const std::vector<std::uint8_t>& image);  // also reboots a powered controller
    std::optional<int> BootedRegion();
    std::string VersionText();  // empty when no firmware runs
    FirmwareVersion Version();
    bool ControllerPowered();
    bool Powered();  // the dock itself
    std::vector<Exchange> Exchanges();
    std::uint64_t ExchangeCount();
    void ClearExchanges();
    std::uint8_t FlashStatus();
    std::uint8_t Port(std::uint8_t reg);
    // Where a replay stands; nothing for a dock that runs its models.
    std::optional<ReplayStatus> Replay();

    const DockSettings& settings() const { return settings_; }
    Clock& clock() { return clock_; }

private:
    Duration Scaled(Duration d) const;
    void ApplyStaticFaults();
    void PowerUp();
    void PowerDown(Duration t);
    Outcome ReceiveAt(const std::uint8_t* data, std::size_t len, Duration now);
    Outcome ReplayAt(const Report& request, Duration now);
    void StopReplay(ReplayStatus::State state, const Report& received);

    Clock& clock_;
    DockSettings settings_;
    std::mutex mutex_;
    Flash flash_;
    Controller controller_;
    Bridge bridge_;
    std::vector<Fault> faults_;
    bool powered_ = true;
    bool linked_ = true;
    std::optional<Duration> returns_at_;
    std::uint64_t generation_ = 0;
    std::uint64_t reports_ = 0;
    Duration bridge_free_at_{};
    Duration bus_free_at_{};  // end of the last frame out (ReceiveOverBus)
    // The IN endpoint sends one report per frame: no answer is ready sooner than a frame after
    // the one before it.
    Duration in_free_at_{};
    // The last request answered and when its answer leaves (buffer-overwritten).
    Report last_request_{};
    std::optional<Duration> last_answer_at_;
    std::vector<Exchange> log_;
    std::optional<ReplayStatus> replay_;
};

// What a transport does with an outcome: its answers join `pending` (in the order they fall
// due), and a revision replaces the queued answer that falls due at the same time.
void QueueAnswers(const Dock::Outcome& out, std::deque<Dock::Delivery>& pending);

}  // namespace velkor::sim
