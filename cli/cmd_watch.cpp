// velkorctl watch: a station for a production line. It waits for docks to arrive, updates each
// arriving dock once with the decision of the window's automatic update, prints one result line
// per dock, and on Ctrl-C, SIGTERM or SIGHUP lets the updates in progress finish before it
// prints its summary. A dock is updated again only after it was unplugged (a reset it was asked for
// does not count).
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "all_docks.hpp"
#include "commands.hpp"
#include "dock_select.hpp"
#include "dock_update.hpp"
#include "velkor/build_config.hpp"
#ifndef _WIN32
#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/monitor/device_monitor.hpp"
#endif
#include "velkor/station/station_server.hpp"
#include "velkor/station/station_state.hpp"
#include "velkor/update/decision.hpp"

namespace velkorctl {
namespace {

#ifdef _WIN32
std::atomic<bool> g_console_stop{false};

// Ctrl+C, Ctrl+Break and a closing console stop the station as SIGINT and SIGTERM do elsewhere.
BOOL WINAPI OnConsoleStop(DWORD) {
    g_console_stop = true;
    return TRUE;
}
#endif

struct Options {
    UpdateFlags flags;
    std::string image;
    bool force = false, powerOff = true, reset = false, fast = false, pipeline = false;
    CLI::Option* imageOpt = nullptr;
    CLI::Option* forceOpt = nullptr;
    CLI::Option* powerOffOpt = nullptr;
    CLI::Option* resetOpt = nullptr;
    CLI::Option* fastOpt = nullptr;
    CLI::Option* pipelineOpt = nullptr;
    std::string serve;  // [ADDR:]PORT of the station's page; empty: none
    std::string serveToken, serveTokenFile;
    CLI::Option* tokenOpt = nullptr;
};

// The window's warning that says why a dock failed: its last one.
std::string FailureReason(const DockUpdateOutcome& out) {
    if (out.Updated() || out.Current())
        return {};
    std::string why;
    for (const std::string& line : out.lines)
        if (line.rfind("WARNING: ", 0) == 0)
            why = line.substr(9);
    return why;
}

// A dock the station knows, by its stable id.
struct Known {
    enum class State {
        Updating,      // its job runs
        Done,          // handled; present until its removal
        ResetPending,  // updated and reset, not back yet: its return is no new dock
    };
    State state = State::Updating;
    std::unique_ptr<DockWork> work;
    std::thread job;
    DockUpdateOutcome outcome;  // written by the job before it sets finished
    std::atomic<bool> finished{false};
};

class Station {
public:
    Station(const Options& o, UpdatePlan& plan) : o_(o), plan_(plan) {}

    int Run() {
        const int rc = Watch();
        if (server_) {
            // Live pages are told the station is gone, then the server stops.
            state_->Close();
            server_->Stop();
        }
        return rc;
    }

private:
    bool StartServer() {
        std::string error;
        const auto address = velkor::station::ParseServeAddress(o_.serve, &error);
        if (!address) {
            PrintError("--serve: " + error);
            return false;
        }
        velkor::station::ServerOptions options;
        options.address = *address;
        options.token = o_.serveToken;
        if (!o_.serveTokenFile.empty()) {
            std::ifstream in(o_.serveTokenFile);
            // An empty file is told apart below; a folder or an unreadable file is not read.
            if (!in || (!std::getline(in, options.token) && (in.bad() || !in.eof()))) {
                PrintError("--serve-token-file: cannot read " + o_.serveTokenFile);
                return false;
            }
            const auto first = options.token.find_first_not_of(" \t\r");
            const auto last = options.token.find_last_not_of(" \t\r");
            options.token = first == std::string::npos
                                ? std::string()
                                : options.token.substr(first, last - first + 1);
        }
        // An empty token would serve without one: never what a token was given for.
        const bool tokenGiven = !o_.serveTokenFile.empty() || o_.tokenOpt->count() > 0;
        if (tokenGiven && options.token.empty()) {
            PrintError(o_.serveTokenFile.empty()
                           ? "--serve-token: the token is empty"
                           : "--serve-token-file: the first line of " + o_.serveTokenFile +
                                 " is empty; it must hold the token");
            return false;
        }
        velkor::station::StationState::Config config;
        config.version = velkor::kVersionText;
        config.startUnixSeconds = static_cast<std::int64_t>(std::time(nullptr));
        config.nowMs = [this] { return clock_.now_ms(); };
        config.unixSeconds = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
        state_ = std::make_unique<velkor::station::StationState>(config);
        server_ = std::make_unique<velkor::station::StationServer>(*state_, options);
        if (!server_->Start(&error)) {
            PrintError("--serve: " + error);
            server_.reset();
            return false;
        }
        std::cerr << "velkorctl: station page at " << server_->PageUrl() << "\n";
        if (const std::string link = server_->OneTimeLink(); !link.empty())
            std::cerr << "velkorctl: one-time link that signs a browser in: " << link << "\n";
        return true;
    }

    int Watch() {
#ifdef _WIN32
        SetConsoleCtrlHandler(OnConsoleStop, TRUE);
        access_ = std::make_unique<DockAccess>(GetManyDocksOptions());
#else
        // Signals come through a descriptor: blocked in every thread made from here on.
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGHUP);  // the terminal closed: the updates still finish
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
        const int sigfd = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
        if (sigfd < 0 || ::pipe2(done_, O_CLOEXEC | O_NONBLOCK) != 0) {
            PrintError("cannot wait for signals");
            return kExitUsage;
        }

        access_ = std::make_unique<DockAccess>(GetManyDocksOptions());
        std::vector<std::unique_ptr<velkor::DeviceMonitor>> parts;
        std::string error;
        parts.push_back(velkor::MakeUdevHidrawMonitor(velkor::hid::DecorateHidrawPath, &error));
        if (!access_->simulatorDir().empty()) {
            // The simulator makes the folder; a station may well start first.
            ::mkdir(access_->simulatorDir().c_str(), 0700);
            parts.push_back(velkor::MakeSocketFolderMonitor(access_->simulatorDir(), &error));
        }
        monitor_ = velkor::MakeCombinedMonitor(std::move(parts));
        if (!monitor_) {
            PrintError("cannot watch for docks: " + error);
            return kExitNoDock;
        }
#endif

        // The server's threads come after the signal mask: a stop signal reaches the station.
        if (!o_.serve.empty() && !StartServer())
            return kExitUsage;
        OpenLog(logger_);
        VELKOR_LOG_AS(logger_, "FormActivate", velkor::ProgramStartLogEntry());
        DockBoard::Options boardOptions = BoardOnStderr(o_.flags.json);
        if (state_) {
            velkor::station::StationState* state = state_.get();
            boardOptions.onProgress = [state](int slot, const std::string& phase,
                                              std::uint64_t done, std::uint64_t total) {
                state->DockProgress(slot, phase, done, total);
            };
            boardOptions.onFigures = [state](int slot, const std::string& versionBefore) {
                state->DockFigures(slot, versionBefore);
            };
        }
        board_ = std::make_unique<DockBoard>(boardOptions);
        if (!o_.flags.json)
            std::cerr << "velkorctl: watching for docks (Ctrl-C stops)\n";

        // Docks already plugged in arrive first, as the window's start finds them.
        std::set<std::string> present;
        for (const DockEntry& d : access_->Docks().value_or(std::vector<DockEntry>{})) {
            present.insert(d.info.path);
            Arrived(d.info.path);
        }

        bool stopping = false;
        auto stopAsked = [&]() {
            if (!stopping && Running() > 0 && !o_.flags.json)
                std::cerr << "velkorctl: stopping once the " << Running()
                          << " update(s) in progress have finished\n";
            stopping = true;
        };
#ifdef _WIN32
        // No descriptor to wait on here: the station looks at the docks and its jobs a few
        // times a second.
        while (!stopping || Running() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto listed = access_->Docks();
            std::set<std::string> now;
            if (listed) {
                for (const DockEntry& d : *listed)
                    now.insert(d.info.path);
                // Removals before the ends of jobs, as below.
                for (const std::string& path : present)
                    if (now.count(path) == 0)
                        Removed(path);
            }
            Reap();
            if (listed) {
                for (const std::string& path : now)
                    if (present.count(path) == 0 && !stopping)
                        Arrived(path);
                present = std::move(now);
            }
            if (g_console_stop)
                stopAsked();
        }
        Reap();
#else
        (void)present;
        while (!stopping || Running() > 0) {
            pollfd fds[3] = {
                {monitor_->fd(), POLLIN, 0}, {sigfd, POLLIN, 0}, {done_[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR)
                break;
            // Removals before the ends of jobs: a reset's removal must find its dock still
            // being updated, or it would count as an unplug.
            if (fds[0].revents & POLLIN) {
                for (const velkor::DeviceEvent& e : monitor_->ReadEvents()) {
                    if (e.kind == velkor::DeviceEvent::Kind::Removal)
                        Removed(e.path);
                    else if (!stopping)
                        Arrived(e.path);
                }
            }
            if (fds[2].revents & POLLIN)
                Reap();
            if (fds[1].revents & POLLIN) {
                signalfd_siginfo info{};
                while (::read(sigfd, &info, sizeof info) == sizeof info) {
                }
                stopAsked();
            }
        }
        Reap();
        ::close(sigfd);
        for (int& fd : done_)
            ::close(fd);
#endif

        if (o_.flags.json) {
            nlohmann::ordered_json j;
            j["summary"] = {{"updated", tally_.ok},
                            {"already_current", tally_.current},
                            {"failed", tally_.failed},
                            {"failed_docks", tally_.failedNames}};
            board_->Print(JsonText(j) + "\n");
        } else {
            board_->Print(SummaryLine(tally_) + "\n");
        }
        return tally_.failed == 0 ? kExitOk : kExitSomeDocksFailed;
    }

    std::size_t Running() const {
        std::size_t n = 0;
        for (const auto& [id, k] : known_)
            n += k.state == Known::State::Updating;
        return n;
    }

    // The present dock at path (a new node may take a moment to be listed).
    std::optional<DockEntry> Listed(const std::string& path) {
        if (path.find(velkor::kMatchText) == std::string::npos)
            return std::nullopt;  // another HID device: a keyboard, a mouse
        for (int attempt = 0; attempt < 20; ++attempt) {
            for (const DockEntry& d : access_->Docks().value_or(std::vector<DockEntry>{}))
                if (d.info.path == path)
                    return d;
            access_->clock().sleep_ms(50);
        }
        return std::nullopt;
    }

    // Whether the dock of this key (its text) is listed now; keys of one kind only match.
    bool Present(const std::string& id) {
        const std::vector<velkor::HidDeviceInfo> present = access_->backend().Enumerate();
        for (const velkor::HidDeviceInfo& info : present)
            if (velkor::KeyOfDock(info, present).Text() == id)
                return true;
        return false;
    }

    void Arrived(const std::string& path) {
        const std::optional<DockEntry> dock = Listed(path);
        if (!dock)
            return;  // gone again, or not a dock of ours
        const std::string id = StableId(*dock, access_->backend().Enumerate()).Text();
        idOfPath_[path] = id;
        auto it = known_.find(id);
        if (it != known_.end()) {
            // Back from the reset we asked for: the same dock, not a new one.
            if (it->second.state == Known::State::ResetPending)
                it->second.state = Known::State::Done;
            return;
        }
        Known& k = known_[id];
        k.work = std::make_unique<DockWork>(*access_, logger_, *board_, *dock, true);
        DockWork* work = k.work.get();
        Known* known = &k;
        if (state_) {
            const auto optional = [](const std::string& t) {
                return t.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(t);
            };
            state_->DockArrived(work->slot(), {{"id", id},
                                               {"dock", work->name()},
                                               {"path", dock->info.path},
                                               {"serial", optional(dock->info.serial_number)},
                                               {"port_path", optional(dock->info.port_path)}});
        }
        const int fd = done_[1];
        k.job = std::thread([this, work, known, fd] {
            known->outcome = UpdateDock(*work, plan_, false);
            known->finished = true;
#ifdef _WIN32
            (void)fd;  // the station's loop looks at finished
#else
            const char b = 1;
            [[maybe_unused]] const auto n = ::write(fd, &b, 1);
#endif
        });
    }

    void Removed(const std::string& path) {
        auto p = idOfPath_.find(path);
        if (p == idOfPath_.end())
            return;
        auto it = known_.find(p->second);
        // A dock being updated is judged when its job ends; one on its way back from a reset
        // is expected back.
        const bool gone = it == known_.end() || it->second.state == Known::State::Done;
        if (it != known_.end() && it->second.state == Known::State::Done)
            known_.erase(it);
        if (state_ && gone)
            state_->DockRemoved(p->second);
        idOfPath_.erase(p);
    }

    // Ends the jobs that have finished: their result lines, the tally, what becomes of them.
    void Reap() {
#ifndef _WIN32
        char buf[64];
        while (::read(done_[0], buf, sizeof buf) > 0) {
        }
#endif
        for (auto it = known_.begin(); it != known_.end();) {
            Known& k = it->second;
            if (k.state != Known::State::Updating || !k.job.joinable() || !Finished(k)) {
                ++it;
                continue;
            }
            k.job.join();
            Report(k);
            access_->SaveRecordings(k.work->key());
            if (Present(it->first))
                k.state = Known::State::Done;
            else if (k.outcome.Updated() && plan_.options.autoReset)
                k.state = Known::State::ResetPending;
            else {
                it = known_.erase(it);  // unplugged: plugging it in again updates it again
                continue;
            }
            ++it;
        }
    }

    static bool Finished(const Known& k) { return k.finished.load(); }

    void Report(const Known& k) {
        const DockUpdateOutcome& out = k.outcome;
        if (out.Updated()) {
            ++tally_.ok;
        } else if (out.Current()) {
            ++tally_.current;
        } else {
            ++tally_.failed;
            tally_.failedNames.push_back(k.work->name());
        }
        if (state_)
            state_->DockFinished(k.work->slot(), DockUpdateJson(*k.work, plan_, out),
                                 DockUpdateLine(plan_, out), FailureReason(out));
        if (o_.flags.json)
            board_->Print(JsonText(DockUpdateJson(*k.work, plan_, out)) + "\n");
        else
            board_->Line(k.work->slot(), DockUpdateLine(plan_, out));
    }

    const Options& o_;
    UpdatePlan& plan_;
    std::unique_ptr<DockAccess> access_;
#ifndef _WIN32
    std::unique_ptr<velkor::DeviceMonitor> monitor_;
#endif
    velkor::CLogger logger_;
    std::unique_ptr<DockBoard> board_;
    std::map<std::string, Known> known_;
    std::map<std::string, std::string> idOfPath_;
    int done_[2] = {-1, -1};
    DockTally tally_;
    velkor::Clock clock_;  // speeds and times left on the page
    std::unique_ptr<velkor::station::StationState> state_;
    std::unique_ptr<velkor::station::StationServer> server_;
};

int RunWatch(Options& o) {
    if (!GetDockOptions().dockId.empty()) {
        PrintError("watch takes every dock that arrives; --dock does not apply");
        return kExitUsage;
    }
    if (o.imageOpt->count() > 0)
        o.flags.image = o.image;
    if (o.forceOpt->count() > 0)
        o.flags.force = o.force;
    if (o.powerOffOpt->count() > 0)
        o.flags.powerOff = o.powerOff;
    if (o.resetOpt->count() > 0)
        o.flags.reset = o.reset;
    if (o.fastOpt->count() > 0)
        o.flags.fast = o.fast;
    if (o.pipelineOpt->count() > 0)
        o.flags.pipeline = o.pipeline;
    UpdatePlan plan;
    if (const int rc = LoadUpdatePlan(o.flags, &plan); rc != kExitOk)
        return rc;
    plan.holder = "velkorctl watch";
    Station station(o, plan);
    return station.Run();
}

}  // namespace

void RegisterWatch(CLI::App& app) {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "watch",
        "Station mode: wait for docks to arrive and update each one once, as the window's "
        "automatic update does, with one result line per dock; Ctrl-C, SIGTERM or SIGHUP lets the "
        "updates in progress finish and prints a summary (updated, already current, failed).");
    cmd->fallthrough();
    cmd->footer(ExitCodesHelp());
    cmd->add_option("--config", o->flags.config, "settings file (default ./config.ini)")
        ->type_name("FILE");
    o->imageOpt = cmd->add_option("--image", o->image,
                                  "write this image file (the optional firmware) instead of "
                                  "the embedded one")
                      ->type_name("FILE");
    o->forceOpt = cmd->add_flag("--force", o->force,
                                "update even when the versions are equal or the powers differ");
    o->powerOffOpt = cmd->add_flag("--power-off,!--no-power-off", o->powerOff,
                                   "switch the controller's power off before writing "
                                   "(default: MODE/ForcePowerOff)");
    o->resetOpt = cmd->add_flag("--reset,!--no-reset", o->reset,
                                "reset the dock after a successful update "
                                "(default: VALUE/AutoReset)");
    o->fastOpt = cmd->add_flag("--fast,!--no-fast", o->fast,
                               "fast write: 56-byte page programs (default: VALUE/FastWrite)");
    o->pipelineOpt = cmd->add_flag("--pipeline,!--no-pipeline", o->pipeline,
                                   "two page programs or flash reads in flight, each answer "
                                   "matched by its echo (default: VALUE/Pipeline)");
    cmd->add_flag("--verify", o->flags.verify,
                  "read each updated dock back and compare it with the image; a difference "
                  "fails that dock");
    cmd->add_flag("--json", o->flags.json,
                  "one JSON object per dock and line (dock, versions before and after, result, "
                  "duration), then one with the summary");
    auto* serve = cmd->add_option("--serve", o->serve,
                                  "serve the station's live page, /api/docks, /api/results and "
                                  "/metrics on [ADDR:]PORT (loopback unless an address is "
                                  "given; beyond it a token is needed)")
                      ->type_name("[ADDR:]PORT");
    auto* token = o->tokenOpt =
        cmd->add_option("--serve-token", o->serveToken,
                        "token every request must carry (Authorization: Bearer, or "
                        "the cookie of the one-time link printed at the start)")
            ->type_name("TOKEN")
            ->needs(serve);
    cmd->add_option("--serve-token-file", o->serveTokenFile,
                    "read the token from the first line of FILE (kept out of process lists)")
        ->type_name("FILE")
        ->needs(serve)
        ->excludes(token);
    cmd->callback([o] { SetExitCode(RunWatch(*o)); });
}

}  // namespace velkorctl
