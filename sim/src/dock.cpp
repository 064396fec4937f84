/*
 * Runs the dock as a whole: it takes output reports, has the bridge carry them out against the
 * flash and the controller, applies the faults and works out when answers fall due. A request goes
 * through Receive or ReceiveOverBus into ReceiveAt, or on to ReplayAt when a script is set, and
 * QueueAnswers puts the resulting Outcome into a caller's queue. Work is applied at once; only its
 * times may lie in the future. powered_ and linked_ are separate because a dock can leave the bus
 * and keep running. Receive, Plug and the other entry points take mutex_, while helpers such as
 * ReceiveAt, ReplayAt, PowerUp and PowerDown take no lock and rely on their caller.
 */
#include "velkor/sim/dock.hpp"

#include <algorithm>

#include "velkor/sim/protocol.hpp"

namespace velkor::sim {

std::string HexLine(char direction, const Report& report) {
    // By hand rather than with printf: `ctl exchanges` formats every report of a long session.
    static constexpr char kDigits[] = "0123456789abcdef";
    // Filling with spaces up front supplies the separators, so the loop writes digits only:
    // direction '>' and bytes 03 11 give "> 03 11", 1 + 2 * 3 = 7 characters.
    std::string line(1 + report.size() * 3, ' ');
    line[0] = direction;
    for (std::size_t i = 0; i < report.size(); ++i) {
        line[2 + i * 3] = kDigits[report[i] >> 4];
        line[3 + i * 3] = kDigits[report[i] & 0x0F];
    }
    return line;
}

const char* ReplayStateText(ReplayStatus::State state) {
    switch (state) {
    case ReplayStatus::State::Running:
        return "running";
    case ReplayStatus::State::Complete:
        return "complete";
    case ReplayStatus::State::Diverged:
        return "diverged";
    case ReplayStatus::State::Ended:
        return "ended";
    }
    return "running";
}

// Two digits per byte without separators, so bytes 03 11 give "0311".
std::string HexText(const Report& report) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(report.size() * 2, '0');
    for (std::size_t i = 0; i < report.size(); ++i) {
        text[i * 2] = kDigits[report[i] >> 4];
        text[i * 2 + 1] = kDigits[report[i] & 0x0F];
    }
    return text;
}

// Which fields are read depends on the state: Running uses matched, Diverged and Ended use the
// 1-based report number that StopReplay sets, and a missing expected or received report prints as
// nothing.
std::string ReplayNotice(const ReplayStatus& status) {
    const std::string of = std::to_string(status.of);
    const std::string k = std::to_string(status.report);
    switch (status.state) {
    case ReplayStatus::State::Complete:
        return "replay complete: " + of + " requests matched";
    case ReplayStatus::State::Diverged:
        return "replay diverged at request " + k + " of " + of + ": expected " +
               (status.expected ? HexText(*status.expected) : std::string()) + ", received " +
               (status.received ? HexText(*status.received) : std::string()) + "; the dock is gone";
    case ReplayStatus::State::Ended:
        return "replay ended: request " + k + " came after the recording's " + of +
               " requests; the dock is gone";
    case ReplayStatus::State::Running:
        break;
    }
    return "replay running: " + std::to_string(status.matched) + " of " + of + " requests matched";
}

namespace {

// Under an instant clock flash operations take no time, so a busy flash never holds up the next
// request; the other modes keep the configured times.
FlashTimings ScaledTimings(const FlashTimings& t, Clock::Mode mode) {
    return mode == Clock::Mode::Instant
               ? FlashTimings{Duration{}, Duration{}, Duration{}, Duration{}, Duration{}}
               : t;
}

BridgeSettings MakeBridgeSettings(const DockSettings& s, Clock::Mode mode) {
    BridgeSettings b;
    b.version = s.bridge_version;
    b.board = s.board;
    b.flash_wait_limit = mode == Clock::Mode::Instant ? Duration{} : s.flash_wait_limit;
    return b;
}

}  // namespace

Dock::Dock(Clock& clock, DockSettings settings)
    : clock_(clock),
      settings_(std::move(settings)),
      flash_(ScaledTimings(settings_.flash_timings, clock.mode())),
      controller_(settings_.hardware_id, settings_.pdos),
      bridge_(flash_, controller_, MakeBridgeSettings(settings_, clock.mode())),
      faults_(settings_.faults) {
    // The image has to be in the flash before PowerUp, which boots the controller from those
    // bytes.
    flash_.Load(settings_.image);
    ApplyStaticFaults();
    PowerUp();
    if (settings_.replay) {
        replay_.emplace();
        replay_->of = settings_.replay->steps.size();
        // A script without steps is complete from the start, and on_replay_stop is not called for
        // it. The first request then ends the replay as request 1 after 0.
        if (replay_->of == 0)
            replay_->state = ReplayStatus::State::Complete;
    }
}

Duration Dock::Scaled(Duration d) const {
    return clock_.mode() == Clock::Mode::Instant ? Duration{} : d;
}

// Puts the switches back to their defaults and then sets them again from faults_, so a fault
// dropped from the list stops acting. Faults tied to single reports fall to the default case here
// and are judged in ReceiveAt.
void Dock::ApplyStaticFaults() {
    flash_.SetStuckBusy(false);
    flash_.SetWriteProtectPin(false);
    flash_.ClearStuckBits();
    bridge_.set_board_override(std::nullopt);
    bridge_.set_power_control_refused(false);
    bridge_.set_drops_busy_programs(false);
    controller_.set_hardware_id(settings_.hardware_id);
    for (const auto& f : faults_) {
        switch (f.kind) {
        case Fault::Kind::WipStuck:
            flash_.SetStuckBusy(true);
            break;
        case Fault::Kind::Protected:
            flash_.SetProtectionBits(kFlashStatusBpMask | kFlashStatusSrwd);
            flash_.SetWriteProtectPin(true);
            break;
        case Fault::Kind::WrongBoard:
            bridge_.set_board_override(static_cast<std::uint8_t>(f.value));
            break;
        case Fault::Kind::WrongHardwareId:
            controller_.set_hardware_id(f.value);
            break;
        case Fault::Kind::PowerRefused:
            bridge_.set_power_control_refused(true);
            break;
        case Fault::Kind::StuckBit:
            // The fault holds a bit number and the flash wants a mask: bit 3 becomes 0x08.
            flash_.AddStuckBits(f.address, static_cast<std::uint8_t>(1u << f.value));
            break;
        case Fault::Kind::BusyProgramDropped:
            bridge_.set_drops_busy_programs(true);
            break;
        default:
            break;
        }
    }
}

// Leaves linked_ alone; Plug decides whether the dock also shows up on the bus.
void Dock::PowerUp() {
    flash_.PowerUp();
    bridge_.Reset();
    controller_.PowerOn(flash_.Bytes());
    powered_ = true;
    // Work that was under way before the power went must not delay the first request after it.
    bridge_free_at_ = clock_.now();
}

// Cuts the flash at time t and leaves no return time, so the dock stays away until Plug.
void Dock::PowerDown(Duration t) {
    flash_.PowerCut(t);
    controller_.PowerOff();
    powered_ = false;
    linked_ = false;
    returns_at_.reset();
    last_answer_at_.reset();
    // The number changes whenever the dock leaves the bus, so an observer can tell that it went
    // even if it is back by the next look.
    ++generation_;
}

Dock::Outcome Dock::Receive(const std::uint8_t* data, std::size_t len) {
    std::lock_guard lock(mutex_);
    return ReceiveAt(data, len, clock_.now());
}

Dock::Outcome Dock::ReceiveOverBus(const std::uint8_t* data, std::size_t len) {
    std::lock_guard lock(mutex_);
    // Reports cross the bus one after another: with usb_out at 1 ms, two sent at time 0 arrive at
    // 1 ms and 2 ms.
    const Duration arrival = std::max(clock_.now(), bus_free_at_) + Scaled(settings_.usb_out);
    bus_free_at_ = arrival;
    return ReceiveAt(data, len, arrival);
}

Dock::Outcome Dock::ReceiveAt(const std::uint8_t* data, std::size_t len, Duration now) {
    Outcome out;
    // A report to an absent dock is neither counted nor logged, so it does not shift the K that
    // faults refer to.
    if (!powered_ || !linked_)
        return out;
    Report request{};
    // Short reports keep the zeros of request as padding, and longer ones are cut to the report
    // size.
    std::copy_n(data, std::min(len, request.size()), request.begin());
    const std::uint64_t n = ++reports_;
    if (replay_)
        return ReplayAt(request, now);
    // Must come before bridge_.Handle, so that CutTagged(n) can find the flash operations this
    // report starts.
    flash_.SetOpTag(n);

    // A report sent while the bridge still works waits in its one OUT buffer (NAKed on the
    // bus) and is taken when the bridge is free.
    Duration start = std::max(now, bridge_free_at_);
    std::optional<Delivery> revised;
    const bool overwrites = std::any_of(faults_.begin(), faults_.end(), [](const Fault& f) {
        return f.kind == Fault::Kind::BufferOverwritten;
    });
    if (overwrites && last_answer_at_ && now < *last_answer_at_) {
        // A careless bridge answers from the buffer it received into: this report lands there
        // before the last answer has left, so that request's page program is finished with this
        // report's data, and its answer carries this report's bytes.
        Report mixed = last_request_;
        constexpr std::size_t kDataByte = 8;  // a page program's data
        // Bytes 0 to 7 stay from the last request: report id, command, n, k, opcode and three
        // address bytes. The new data therefore goes to the old address.
        std::copy(request.begin() + kDataByte, request.end(), mixed.begin() + kDataByte);
        if (mixed[1] == kCmdSpiWrite && mixed[4] == kFlashOpPageProgram) {
            const Bridge::Result redo = bridge_.Handle(mixed, start);
            start += redo.busy;
        }
        // Carries the due time of the earlier answer unchanged, because QueueAnswers finds the
        // queued answer by that time.
        revised = Delivery{request, *last_answer_at_};
    }
    // The command takes effect here, before the per-report faults are looked at. A dropped or
    // altered answer therefore does not mean that the work was left undone.
    Bridge::Result result = bridge_.Handle(request, start);

    bool drop = false;
    Duration extra{};
    bool link_lost = false, power_lost = false;
    for (const auto& f : faults_) {
        switch (f.kind) {
        case Fault::Kind::NoAnswer:
            drop = drop || f.Matches(n, request[1]);
            break;
        case Fault::Kind::WrongEcho:
            if (f.Matches(n, request[1]) && result.answer)
                (*result.answer)[f.byte] ^= 0xFF;
            break;
        case Fault::Kind::Slow:
            if (f.Matches(n, request[1]))
                extra += std::chrono::milliseconds(f.value);
            break;
        case Fault::Kind::LinkLost:
            // Compared directly rather than through Matches: n starts at 1, so a report of 0
            // matches nothing here instead of everything.
            link_lost = link_lost || f.report == n;
            break;
        case Fault::Kind::PowerLost:
            power_lost = power_lost || f.report == n;
            break;
        default:
            break;
        }
    }
    const Duration busy = result.busy + Scaled(extra);
    bridge_free_at_ = start + busy;

    Exchange exchange{now, request, std::nullopt};
    // The order of the branches sets the precedence: power loss, then reset, then lost link, and
    // an answer only if none of these happened.
    if (power_lost) {
        // The dock loses power in the middle of this report's flash work.
        flash_.CutTagged(n);
        PowerDown(start);
        out.gone = true;
    } else if (result.reset) {
        // The bridge restarts; the controller's power goes off and on, so it boots again.
        bridge_.Reset();
        controller_.PowerOff();
        // Booting again from the current flash contents is what makes newly written firmware run
        // after a reset.
        controller_.PowerOn(flash_.Bytes());
        linked_ = false;
        returns_at_ = now + Scaled(settings_.reset_delay);
        ++generation_;
        out.gone = true;
    } else if (link_lost) {
        linked_ = false;
        // With no return time Present cannot bring the dock back, but powered_ stays true, so the
        // dock keeps running until Plug links it again.
        returns_at_.reset();
        ++generation_;
        out.gone = true;
    } else if (result.answer && !drop) {
        exchange.answer = result.answer;
        // An answer waits for the work and for the answer before it. With the work done at 7 ms,
        // the IN side free at 8 ms and usb_in at 1 ms, it is ready at 9 ms.
        const Duration ready = std::max(start + busy, in_free_at_) + Scaled(settings_.usb_in);
        in_free_at_ = ready;
        out.answer = Delivery{*result.answer, ready};
    }
    if (out.gone) {
        last_answer_at_.reset();
    } else {
        out.revised = revised;
        last_request_ = request;
        // Without an answer there is nothing left for a later report to overwrite, so the time is
        // cleared.
        last_answer_at_ = out.answer ? std::optional<Duration>(out.answer->ready_at) : std::nullopt;
    }
    // Requests that made the dock go are logged too, with no answer.
    log_.push_back(exchange);
    return out;
}

// Compares the request with the next step of the script and answers from the recording; bridge,
// flash and faults are not consulted. The number of matched steps doubles as the index of the next
// one, so a request after the last step ends the replay.
Dock::Outcome Dock::ReplayAt(const Report& request, Duration now) {
    Outcome out;
    const ReplayScript& script = *settings_.replay;
    const std::size_t index = replay_->matched;
    Exchange exchange{now, request, std::nullopt};
    if (index >= script.steps.size()) {
        StopReplay(ReplayStatus::State::Ended, request);
        out.gone = true;
    } else if (request != script.steps[index].request) {
        // Set before StopReplay, which hands the status to the callback.
        replay_->expected = script.steps[index].request;
        StopReplay(ReplayStatus::State::Diverged, request);
        out.gone = true;
    } else {
        const ReplayScript::Step& step = script.steps[index];
        ++replay_->matched;
        Duration ready = now;
        for (const auto& a : step.answers) {
            // Taking the maximum keeps answers in recorded order: offsets of 5 ms and 3 ms both
            // fall due at 5 ms. Recorded offsets are used unscaled in any clock mode.
            ready = std::max(ready, script.pace == ReplayScript::Pace::Recorded
                                        ? now + a.after
                                        : now + Scaled(settings_.usb_in));
            const Delivery d{a.report, ready};
            if (!out.answer) {
                out.answer = d;
                // The log holds one answer per request; the further ones appear only in out.more.
                exchange.answer = a.report;
            } else {
                out.more.push_back(d);
            }
        }
        if (request[0] == kReportId && request[1] == kCmdDeviceReset) {
            // As the model's bridge: away for the reset delay, then back.
            linked_ = false;
            returns_at_ = now + Scaled(settings_.reset_delay);
            ++generation_;
            // Unlike in ReceiveAt, the outcome can carry recorded answers and gone together.
            out.gone = true;
        }
        if (replay_->matched == replay_->of) {
            replay_->state = ReplayStatus::State::Complete;
            // Runs with mutex_ held, so the callback must not wait for another thread that needs
            // the dock.
            if (settings_.on_replay_stop)
                settings_.on_replay_stop(*replay_);
        }
    }
    log_.push_back(exchange);
    return out;
}

void Dock::StopReplay(ReplayStatus::State state, const Report& received) {
    replay_->state = state;
    // Counted from 1: after three matches the request that stops the replay is number 4.
    replay_->report = replay_->matched + 1;
    replay_->received = received;
    // Off the bus for good, as an unplugged dock.
    linked_ = false;
    returns_at_.reset();
    ++generation_;
    if (settings_.on_replay_stop)
        settings_.on_replay_stop(*replay_);
}

std::optional<ReplayStatus> Dock::Replay() {
    std::lock_guard lock(mutex_);
    return replay_;
}

// The return from a reset happens here and not on a timer: until someone asks after the delay has
// passed, linked_ stays false and reports are refused.
bool Dock::Present() {
    std::lock_guard lock(mutex_);
    if (!linked_ && returns_at_ && clock_.now() >= *returns_at_) {
        linked_ = true;
        returns_at_.reset();
    }
    return powered_ && linked_;
}

std::optional<Duration> Dock::ReturnsAt() {
    std::lock_guard lock(mutex_);
    return returns_at_;
}

std::uint64_t Dock::Generation() {
    std::lock_guard lock(mutex_);
    return generation_;
}

// Also cuts the power of a dock that is off the bus but still running, and cancels a return that
// PowerDown finds pending.
void Dock::Unplug() {
    std::lock_guard lock(mutex_);
    if (powered_)
        PowerDown(clock_.now());
}

void Dock::Plug() {
    std::lock_guard lock(mutex_);
    // A dock that only lost its link is still powered and is linked again without a reboot.
    if (!powered_)
        PowerUp();
    // A replay that diverged or ended has nothing more to say: it stays away.
    linked_ = !replay_ || replay_->state == ReplayStatus::State::Running ||
              replay_->state == ReplayStatus::State::Complete;
    returns_at_.reset();
}

void Dock::SetFaults(std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
    ApplyStaticFaults();
}

// Report numbers go on from those already received: after 7 reports, a fault for report 5 no
// longer applies, while one for report 8 hits the next.
void Dock::AddFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
    ApplyStaticFaults();
}

std::vector<Fault> Dock::Faults() {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::vector<std::uint8_t> Dock::FlashBytes() {
    std::lock_guard lock(mutex_);
    return flash_.Bytes();
}

void Dock::LoadFlash(const std::vector<std::uint8_t>& image) {
    std::lock_guard lock(mutex_);
    flash_.Load(image);
    // A running controller is booted again so that it reports the new image; one without power is
    // left off and reads the flash when it is next switched on.
    if (controller_.powered())
        controller_.PowerOn(flash_.Bytes());
}

std::optional<int> Dock::BootedRegion() {
    std::lock_guard lock(mutex_);
    return controller_.booted_region();
}

std::string Dock::VersionText() {
    std::lock_guard lock(mutex_);
    return controller_.version_text();
}

FirmwareVersion Dock::Version() {
    std::lock_guard lock(mutex_);
    return controller_.version();
}

bool Dock::ControllerPowered() {
    std::lock_guard lock(mutex_);
    return controller_.powered();
}

bool Dock::Powered() {
    std::lock_guard lock(mutex_);
    return powered_;
}

std::vector<Exchange> Dock::Exchanges() {
    std::lock_guard lock(mutex_);
    return log_;
}

std::uint64_t Dock::ExchangeCount() {
    std::lock_guard lock(mutex_);
    return log_.size();
}

void Dock::ClearExchanges() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::uint8_t Dock::FlashStatus() {
    std::lock_guard lock(mutex_);
    return flash_.Status(clock_.now());
}

std::uint8_t Dock::Port(std::uint8_t reg) {
    std::lock_guard lock(mutex_);
    return bridge_.port(reg);
}

// Call it with the outcomes in the order the dock gave them, so the queue stays sorted by due
// time. An answer that has already left the queue is not found, and its revision then changes
// nothing.
void QueueAnswers(const Dock::Outcome& out, std::deque<Dock::Delivery>& pending) {
    if (out.revised) {
        for (auto& p : pending) {
            if (p.ready_at == out.revised->ready_at)
                p.report = out.revised->report;
        }
    }
    if (out.answer)
        pending.push_back(*out.answer);
    pending.insert(pending.end(), out.more.begin(), out.more.end());
}

}  // namespace velkor::sim
