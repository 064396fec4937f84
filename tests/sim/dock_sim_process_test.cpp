// velkor-dock-sim in one process, this test as the host in another: plugging, exchanging,
// unplugging, and the simulator's own view through `ctl state` and `ctl exchanges`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../core/test_dir.hpp"
#include "test_reports.hpp"
#include "velkor/hid/socket_backend.hpp"
#include "velkor/sim/dock.hpp"
#include "velkor/sim/flash.hpp"
#include "velkor/sim/private_dir.hpp"

// POSIX leaves it to the program to declare this; it hands the test's environment on to the
// spawned simulator.
extern char** environ;

using namespace velkor;
using Bytes = std::vector<std::uint8_t>;

namespace {

using velkor::sim::test::Request;

// Used as the path to spawn and also as argv[0]; posix_spawn does not search PATH for it.
const std::string kSim = VELKOR_DOCK_SIM;

// A status of -1 with neither flag set means that the program could not be started or waited for.
struct Result {
    int status = -1;        // the exit code; -1 unless the program exited by itself
    bool crashed = false;   // ended by a signal
    bool timedOut = false;  // still running after the deadline (then killed)
    std::string out;
};

// Waits for pid at most deadlineMs; kills it when it is still running then. The exit code, or
// -1 with crashed or timedOut set.
Result WaitFor(pid_t pid, int deadlineMs) {
    Result r;
    int status = 0;
    // Asks without blocking and sleeps 10 ms between tries. The sleeps are what is counted, so the
    // real limit is somewhat longer than deadlineMs.
    for (int waited = 0;; waited += 10) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // Nothing to wait for, such as a pid that is not a child of this process; the result keeps
        // its -1.
        if (done < 0)
            return r;
        // Tested after waitpid, so a process that ended during the last sleep is still collected
        // normally.
        if (waited >= deadlineMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The killed process has been reaped by now, and its death by our signal is not
            // reported as a crash.
            r.timedOut = true;
            return r;
        }
        ::usleep(10'000);
    }
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else
        r.crashed = true;
    return r;
}

// Runs the simulator binary with args and collects what it prints; a run that has not ended
// after 20 s is killed and reported as timed out, so a run that serves instead of refusing
// cannot hang the test.
Result RunSim(const std::vector<std::string>& args) {
    int pipefd[2];
    // With O_CLOEXEC the simulator inherits neither end under its original number; the copy that
    // becomes its descriptor 1 does not have the flag.
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output alone goes into the pipe, so error messages still appear in the test's own
    // output.
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    std::vector<std::string> all = {kSim};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must stay unchanged until the process has
    // been spawned.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, kSim.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    // Our copy of the write end is closed before this, also on success: while it was open, the
    // read below could not see the end of the output.
    if (rc != 0) {
        ::close(pipefd[0]);
        return {};
    }
    constexpr int kDeadlineMs = 20'000;
    std::string out;
    char buf[4096];
    for (int waited = 0; waited < kDeadlineMs;) {
        pollfd p{pipefd[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so a silent program cannot hold the loop past the
        // deadline.
        if (::poll(&p, 1, 100) == 0) {
            waited += 100;
            continue;
        }
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        // Zero means that the last writer has closed the pipe, normally because the program has
        // exited.
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
    // A program that ended its output gets one more second to exit; one that is still serving is
    // killed here and marked timedOut.
    Result r = WaitFor(pid, 1000);
    r.out = std::move(out);
    return r;
}

// Gives each test its own folder and, when the test starts one, a simulator process. A test that
// stops the simulator itself must reap it and set pid back to -1.
class DockSimProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char templ[] = "/tmp/velkor-dock-sim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root = templ;
        // Named here but not created; the simulator makes it when it starts.
        dir = root + "/sim";
    }

    void TearDown() override {
        // After a failed ASSERT the simulator may still run, and it would outlive the test. With
        // -1 this is skipped, so a pid that has been reaped is not signalled again.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(root);
    }

    void Start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--name", "dock0"};
        args.insert(args.end(), extra.begin(), extra.end());
        StartNamed(args, "dock0");
    }

    // Starts the simulator with args and waits until the dock `last` answers on its control
    // socket (each dock's comes after its own socket, and docks come up in order).
    // out: a file for what the simulator prints; empty: this test's output.
    void StartNamed(std::vector<std::string> args, const std::string& last,
                    const std::string& out = "") {
        // The common options come first, followed by what the test asks for.
        std::vector<std::string> all = {kSim, "--dir", dir, "--time", "instant"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the output to a file and not to a pipe, as nobody reads along while the simulator
        // runs.
        if (!out.empty())
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        const int rc = posix_spawn(&pid, kSim.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        const std::string ctl = dir + "/" + last + ".ctl";
        // Up to 3000 tries with 10 ms between them, so about 30 s and the time of the tries.
        for (int i = 0; i < 3000; ++i) {
            // The file test is cheap and avoids spawning a process for nothing, but a socket file
            // exists from bind on, before anyone answers; a successful `ctl state` settles it.
            if (std::filesystem::exists(ctl) && Ctl({"state"}, last).status == 0)
                return;
            ::usleep(10'000);
        }
        FAIL() << "velkor-dock-sim did not come up";
    }

    // Runs the same binary a second time as the control client, which finds the running simulator
    // through the folder and the dock's name.
    Result Ctl(std::vector<std::string> command, const std::string& name = "dock0") {
        std::vector<std::string> args = {"ctl", "--dir", dir, "--name", name};
        args.insert(args.end(), command.begin(), command.end());
        return RunSim(args);
    }

    nlohmann::json State(const std::string& name = "dock0") {
        const Result r = Ctl({"state"}, name);
        // EXPECT and not ASSERT, since ASSERT needs a function that returns nothing. If the output
        // is not JSON, parse throws and the test fails there.
        EXPECT_EQ(r.status, 0);
        return nlohmann::json::parse(r.out);
    }

    std::string root, dir;
    // The running simulator, or -1 when there is none to stop.
    pid_t pid = -1;
};

TEST_F(DockSimProcess, PlugExchangeUnplugAndInspect) {
    Start({"--bridge-version", "113", "--firmware-version", "1.12.0_02.16"});
    Clock clock(Clock::Mode::Virtual);
    hid::SocketBackend backend(clock, dir);

    auto list = backend.Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, dir + "/" + sim::DockSocketFileName("dock0"));

    nlohmann::json s = State();
    EXPECT_EQ(s["plugged"], true);
    EXPECT_EQ(s["power_on"], true);
    EXPECT_EQ(s["booted_region"], 0);
    EXPECT_EQ(s["version"], "1.12.0_02.16");
    // Asking for the state goes over the control socket and does not count as an exchange.
    EXPECT_EQ(s["exchanges"], 0);
    EXPECT_EQ(s["flash_sha256"].get<std::string>().size(), 64u);

    // A pair of handles, as the updater opens them: write on one, read on the other.
    const HidHandle first = backend.Open(list[0].path);
    const HidHandle second = backend.Open(list[0].path);
    ASSERT_TRUE(IsValidHandle(first) && IsValidHandle(second));
    Report answer{};
    const Report version = Request({0x01});
    ASSERT_EQ(backend.Write(first, version.data(), version.size(), 1000), IoStatus::Ok);
    ASSERT_EQ(backend.Read(second, answer.data(), answer.size(), 3000), IoStatus::Ok);
    EXPECT_EQ(answer[1], 0x01);
    // The bridge version is 113, or 0x71, with its low byte first; the exchange log below shows it
    // as "71 00".
    EXPECT_EQ(answer[4] | (answer[5] << 8), 113);

    const Report power_off = Request({0x13, 0x90, 0x08, 0x08});
    ASSERT_EQ(backend.Write(first, power_off.data(), power_off.size(), 1000), IoStatus::Ok);
    ASSERT_EQ(backend.Read(second, answer.data(), answer.size(), 3000), IoStatus::Ok);
    // The dock repeats the whole power-off report, so the answer can be compared with the request
    // as it is.
    EXPECT_EQ(answer, power_off);

    s = State();
    EXPECT_EQ(s["exchanges"], 2);
    EXPECT_EQ(s["power_on"], false);
    // With the controller off there is neither a booted region nor a version to report, and both
    // become JSON null.
    EXPECT_EQ(s["booted_region"], nullptr);
    EXPECT_EQ(s["version"], nullptr);

    const Result ex = Ctl({"exchanges"});
    ASSERT_EQ(ex.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(ex.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Two exchanges give two lines each, the request marked '>' and the answer '<'.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], sim::HexLine('>', version));
    EXPECT_EQ(lines[1].substr(0, 20), "< 03 01 00 00 71 00 ");
    EXPECT_EQ(lines[2].substr(0, 16), "> 03 13 90 08 08");
    EXPECT_EQ(lines[3], sim::HexLine('<', power_off));
    // Two characters in front, then 64 bytes of two digits and a space, less the space after the
    // last: 193.
    EXPECT_EQ(lines[3].size(), 2 + 64 * 3 - 1);

    // The handle that only wrote got both answers too, oldest first.
    ASSERT_EQ(backend.Read(first, answer.data(), answer.size(), 3000), IoStatus::Ok);
    EXPECT_EQ(answer[1], 0x01);

    // Unplug: the socket goes, both handles fail, the dock is no longer listed.
    ASSERT_EQ(Ctl({"unplug"}).status, 0);
    EXPECT_TRUE(backend.Enumerate().empty());
    // The power-off answer was still unread on this handle; after the unplug the read fails
    // instead of delivering it.
    EXPECT_EQ(backend.Read(first, answer.data(), answer.size(), 3000), IoStatus::Error);
    EXPECT_EQ(backend.Write(second, version.data(), version.size(), 1000), IoStatus::Error);
    // The control socket stays when the dock leaves the bus, which is how `ctl plug` can reach the
    // simulator later.
    s = State();
    EXPECT_EQ(s["plugged"], false);

    // Plug: a fresh dock on the same flash, controller powered and booted.
    ASSERT_EQ(Ctl({"plug"}).status, 0);
    list = backend.Enumerate();
    ASSERT_EQ(list.size(), 1u);
    s = State();
    EXPECT_EQ(s["plugged"], true);
    // The controller was switched off before the unplug; plugging in starts it again.
    EXPECT_EQ(s["power_on"], true);
    EXPECT_EQ(s["version"], "1.12.0_02.16");

    const std::string dump = root + "/flash.bin";
    ASSERT_EQ(Ctl({"dump-flash", dump}).status, 0);
    EXPECT_EQ(std::filesystem::file_size(dump), sim::Flash::kSize);

    // SIGTERM stops it cleanly and takes the sockets away.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const Result stopped = WaitFor(pid, 10'000);
    // Cleared right after the wait and before any check, so TearDown has nothing left to kill.
    pid = -1;
    EXPECT_FALSE(stopped.crashed || stopped.timedOut);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_TRUE(backend.Enumerate().empty());
    EXPECT_FALSE(std::filesystem::exists(list[0].path));
}

TEST_F(DockSimProcess, FaultsAndResetOverTheSocket) {
    // The faults are tied to command codes: 0x14 gets no answer, and 0x13 still does, but with
    // another pin byte. A reset delay of 0 lets the dock return without a pause.
    Start({"--fault", "no-answer:code=0x14", "--fault", "wrong-board:code=0x30", "--reset-delay-ms",
           "0", "--pdo", "9000:3000"});
    Clock clock(Clock::Mode::Virtual);
    hid::SocketBackend backend(clock, dir);
    const std::string path = dir + "/" + sim::DockSocketFileName("dock0");
    const HidHandle h = backend.Open(path);
    ASSERT_TRUE(IsValidHandle(h));
    Report answer{};
    const Report caps = Request({0x14, 0x3B, 0x71, 0x32});
    ASSERT_EQ(backend.Write(h, caps.data(), caps.size(), 1000), IoStatus::Ok);
    // The write succeeded, so the dock took the request; what is missing is the answer.
    EXPECT_EQ(backend.Read(h, answer.data(), answer.size(), 200), IoStatus::Timeout);
    const Report pins = Request({0x13, 0xA0, 0xF0, 0xF0});
    ASSERT_EQ(backend.Write(h, pins.data(), pins.size(), 1000), IoStatus::Ok);
    ASSERT_EQ(backend.Read(h, answer.data(), answer.size(), 3000), IoStatus::Ok);
    // Byte 4 carries the pin byte, here the 0x30 given to the fault.
    EXPECT_EQ(answer[4], 0x30);

    const Report reset = Request({0x16, 0x80, 0x40, 0x00, 0x00});
    ASSERT_EQ(backend.Write(h, reset.data(), reset.size(), 1000), IoStatus::Ok);
    // The reset has no answer. The dock leaves the bus, and the open handle fails instead of
    // timing out.
    EXPECT_EQ(backend.Read(h, answer.data(), answer.size(), 3000), IoStatus::Error);
    HidHandle again = kInvalidHidHandle;
    // The simulator is another process, so even without a delay its dock may not be back yet. The
    // old handle stays dead, and a new one is needed.
    for (int i = 0; i < 3000 && !IsValidHandle(again); ++i) {
        again = backend.Open(path);
        if (!IsValidHandle(again))
            ::usleep(1000);
    }
    ASSERT_TRUE(IsValidHandle(again));
    const nlohmann::json s = State();
    // The register request, the pin request and the reset: exchanges without an answer count too,
    // and the count survives the reset.
    EXPECT_EQ(s["exchanges"], 3);
    EXPECT_EQ(s["faults"].size(), 2u);
    ASSERT_EQ(Ctl({"quit"}).status, 0);
    const Result quit = WaitFor(pid, 10'000);
    pid = -1;
    EXPECT_FALSE(quit.crashed || quit.timedOut);
    EXPECT_EQ(quit.status, 0);
}

// A stand-in for whatever may listen at NAME.ctl: answers one request with reply (sent again and
// again when endless), in a process of its own that listens as uid when given.
pid_t FakeControl(const std::string& path, const std::string& reply, bool endless, int uid = -1) {
    // The socket is bound before the fork, so its file belongs to the test's user even when the
    // child goes on to listen as another.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    if (fd < 0 || !sim::UnixSocketAddress(path, addr) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    // Also taken when fork fails: with the write end closed, the read below meets the end of the
    // pipe and the result is -1.
    if (child != 0) {
        ::close(fd);
        ::close(ready[1]);
        char b = 0;
        // Blocks until the child reports that it listens, so a client started afterwards can
        // connect. A child that exits early closes the pipe, and the read returns 0.
        const bool listening = ::read(ready[0], &b, 1) == 1;  // once it listens
        ::close(ready[0]);
        return listening ? child : -1;
    }
    ::alarm(60);  // never outlives a test that went wrong
    // The change of user has to come before listen, because on Linux the credentials a client sees
    // for its peer are those of the process at the time of listen.
    if (uid >= 0 &&
        ::setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0)
        ::_exit(3);
    if (::listen(fd, 1) != 0)
        ::_exit(4);
    if (::write(ready[1], "r", 1) != 1)
        ::_exit(5);
    // Serves a single connection and then leaves through _exit, which does not run the exit
    // handlers or flush the buffers copied from the test process.
    const int peer = ::accept(fd, nullptr, nullptr);
    char c = 0;
    while (::read(peer, &c, 1) == 1 && c != '\n') {
    }
    // Sends at least once. An endless reply stops when the client hangs up: MSG_NOSIGNAL turns
    // that into a failed send instead of a SIGPIPE.
    do {
        if (::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
            break;
    } while (endless);
    ::_exit(0);
}

TEST_F(DockSimProcess, CtlTrustsOnlyAPrivateFolderAndItsOwnUser) {
    namespace fs = std::filesystem;
    // No simulator runs in this test, so the folder has to be made here with the permissions that
    // ctl accepts.
    ASSERT_TRUE(sim::EnsurePrivateDir(dir));
    const std::string ctl = dir + "/dock0.ctl", dump = root + "/dump.bin";
    auto finish = [](pid_t child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    };

    // Escapes for the terminal come out harmless.
    pid_t child = FakeControl(ctl, "ok\n\x1b]0;owned\x07\x1b[2Jtext\r\n", false);
    ASSERT_GT(child, 0);
    Result r = Ctl({"state"});
    finish(child);
    EXPECT_EQ(r.status, 0);
    // The "ok" line is taken off. ESC, BEL and carriage return each become '?', while the line
    // feed stays; the printable rest of the sequences is left as plain text.
    EXPECT_EQ(r.out, "?]0;owned??[2Jtext?\n");
    // The socket file outlives its process, and the next bind to the same path would fail while it
    // exists.
    fs::remove(ctl);

    // An answer without end is cut off, not kept.
    child = FakeControl(ctl, "ok\n" + std::string(1 << 20, 'x'), true);
    // The fake sends blocks of 1 MiB until the connection breaks, so ctl can finish only by giving
    // up itself.
    ASSERT_GT(child, 0);
    r = Ctl({"exchanges"});
    finish(child);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    fs::remove(ctl);

    // A flash that is not the flash's size is not written anywhere.
    child = FakeControl(ctl, "ok\n" + std::string(100, 'x'), false);
    ASSERT_GT(child, 0);
    r = Ctl({"dump-flash", dump});
    finish(child);
    EXPECT_NE(r.status, 0);
    // The 100 bytes are rejected before the target is created, so not even an empty file remains.
    EXPECT_FALSE(fs::exists(dump));
    fs::remove(ctl);

    // A socket put there by another user's process.
    if (::geteuid() == 0) {
        // Changing to another user needs root, hence the condition. The reply is well formed, so
        // the owner of the listening process is the reason for the refusal.
        child = FakeControl(ctl, "ok\nplanted\n", false, 65534);
        ASSERT_GT(child, 0);
        r = Ctl({"state"});
        finish(child);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(r.out.empty()) << r.out;
        fs::remove(ctl);
    }

    // A folder open to others is not even looked into.
    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    // This one listens as the test's own user and replies correctly, which leaves the folder's
    // permissions as the reason. It comes last because the folder stays open to everyone.
    child = FakeControl(ctl, "ok\nplanted\n", false);
    ASSERT_GT(child, 0);
    r = Ctl({"state"});
    finish(child);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// An image that is a FIFO or larger than the flash is refused at once, unread.
TEST_F(DockSimProcess, RefusesAnImageThatIsNoFileOrTooLarge) {
    velkor::testing::FifoGuard fifo(root + "/fifo.bin");
    // One byte more than the flash holds, the smallest size that has to be refused.
    velkor::testing::WriteAll(root + "/big.bin", std::string(sim::Flash::kSize + 1, '\xFF'));
    for (const std::string& image : {fifo.path(), root + "/big.bin"})
        EXPECT_NE(RunSim({"--dir", dir, "--image", image}).status, 0) << image;
    // A run killed at the deadline also has a status other than 0, so the loop alone would not
    // notice a hang. Opening a FIFO for reading blocks until a writer comes, and this check
    // catches that.
    EXPECT_FALSE(fifo.Release()) << "the simulator waited on the FIFO";
}

TEST_F(DockSimProcess, CountPlugsSeveralDocksEachWithItsOwnFlashAndFaults) {
    // Without a name the three docks are dock0, dock1 and dock2. Waiting for dock2 is enough, as
    // it comes up last.
    StartNamed(
        {"--count", "3", "--fault-for", "dock1:no-answer:code=0x01", "--firmware-version-for",
         "dock2:1.12.0_02.16", "--serial", "0001", "--serial-for", "dock2:VK-77"},
        "dock2");
    Clock clock(Clock::Mode::Virtual);
    hid::SocketBackend backend(clock, dir);
    const auto list = backend.Enumerate();
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(list[i].path, dir + "/" + sim::DockSocketFileName("dock" + std::to_string(i)));
    // The serial numbers the docks report, through the backend.
    EXPECT_EQ(list[0].serial_number, "0001");
    // The plain option applies to each dock, and the one that names a dock overrides it there.
    EXPECT_EQ(list[1].serial_number, "0001");
    EXPECT_EQ(list[2].serial_number, "VK-77");

    // Only dock1 has the fault, only dock2 the other firmware.
    EXPECT_EQ(State("dock0")["faults"].size(), 0u);
    EXPECT_EQ(State("dock1")["faults"][0], "no-answer:code=0x01");
    EXPECT_EQ(State("dock2")["faults"].size(), 0u);
    EXPECT_EQ(State("dock0")["version"], "1.11.9_00.01");
    EXPECT_EQ(State("dock2")["version"], "1.12.0_02.16");
    // The version is part of the image, so a different version means different flash contents.
    EXPECT_NE(State("dock0")["flash_sha256"], State("dock2")["flash_sha256"]);

    const Report version = Request({0x01});
    Report answer{};
    // The same request goes to each dock in turn; dock1 alone stays silent, which shows that its
    // fault did not spread.
    for (std::size_t i = 0; i < 3; ++i) {
        const HidHandle h = backend.Open(list[i].path);
        ASSERT_TRUE(IsValidHandle(h));
        ASSERT_EQ(backend.Write(h, version.data(), version.size(), 1000), IoStatus::Ok);
        EXPECT_EQ(backend.Read(h, answer.data(), answer.size(), 200),
                  i == 1 ? IoStatus::Timeout : IoStatus::Ok)
            << "dock" << i;
        backend.Close(h);
    }
    // Exchanges are counted per dock.
    EXPECT_EQ(State("dock0")["exchanges"], 1);
    // Each of these had one exchange; a shared counter would show three.
    EXPECT_EQ(State("dock2")["exchanges"], 1);

    // ctl --name addresses one dock: unplugging dock1 leaves the others on the bus.
    ASSERT_EQ(Ctl({"unplug"}, "dock1").status, 0);
    const auto after = backend.Enumerate();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].path, list[0].path);
    EXPECT_EQ(after[1].path, list[2].path);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    pid = -1;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(backend.Enumerate().empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/dock0.ctl"));
    // The file with the serial number must go as well as the sockets, for the last dock as for the
    // first.
    EXPECT_FALSE(std::filesystem::exists(dir + "/dock2.serial"));
}

// A recording of two requests, written by hand: the bridge version (recorded short, as the
// dock pads it) and a power-off port write.
const char* const kTwoRequests = R"({
  "format": "velkor-recording", "version": 1,
  "dock": {"path": "/dev/hidraw3", "vendor_id": "10c4", "product_id": "87e1",
           "serial_number": "VK9", "serial_blanked": false, "port_path": "1-4", "kind": "real"},
  "events": [
    {"t_us":10,"kind":"open","status":"ok"},
    {"t_us":20,"kind":"write","status":"ok","report":"0301"},
    {"t_us":900,"kind":"read","status":"ok","report":"0301000077000000"},
    {"t_us":1000,"kind":"write","status":"ok","report":"0313900808"},
    {"t_us":1900,"kind":"read","status":"ok","report":"0313900808"},
    {"t_us":2000,"kind":"close"}
  ]
})";

// Each case ends with a request that the recording does not allow at that point: a different one,
// or one more than it holds. The dock then leaves the bus, and the control socket still tells why.
TEST_F(DockSimProcess, ReplayAnswersTheRecordingAndLeavesWhereTheHostDiffers) {
    const std::string file = root + "/two.json";
    std::filesystem::create_directories(root);
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before the simulator opens it.
    std::ofstream(file) << kTwoRequests;
    const Report version = Request({0x01});
    const Report power_off = Request({0x13, 0x90, 0x08, 0x08});
    const Report power_on = Request({0x13, 0x90, 0x08, 0x00});
    // A report of 64 bytes has 128 hex digits; five bytes take 10 of them and leave 118 zeros.
    const std::string zeros(118, '0');
    struct Case {
        std::string name;
        std::vector<Report> sent;  // the last one finds no dock behind it
        nlohmann::json replay;
        // The lines about the replay, in order, as the simulator writes them to its output.
        std::vector<std::string> printed;
    };
    const std::vector<Case> cases = {
        {"diverged",
         {version, power_on},
         {{"state", "diverged"},
          {"matched", 1},
          {"of", 2},
          {"report", 2},
          {"expected", "0313900808" + zeros},
          {"received", "0313900800" + zeros}},
         {"velkor-dock-sim: dock0: replay diverged at request 2 of 2: expected 0313900808" + zeros +
          ", received 0313900800" + zeros + "; the dock is gone"}},
        {"ended",
         {version, power_off, version},
         {{"state", "ended"},
          {"matched", 2},
          {"of", 2},
          {"report", 3},
          {"received", "0301" + std::string(124, '0')}},
         {"velkor-dock-sim: dock0: replay complete: 2 requests matched",
          "velkor-dock-sim: dock0: replay ended: request 3 came after the recording's 2 requests; "
          "the dock is gone"}},
    };
    // Both cases use the same folder and dock name, so the simulator of the first has to be gone
    // before the second starts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = root + "/" + c.name + ".out";
        StartNamed({"--name", "dock0", "--replay", file}, "dock0", out);
        Clock clock(Clock::Mode::Virtual);
        hid::SocketBackend backend(clock, dir);
        auto list = backend.Enumerate();
        ASSERT_EQ(list.size(), 1u);
        // The dock takes its serial number from the recording; no option sets it here.
        EXPECT_EQ(list[0].serial_number, "VK9");
        const nlohmann::json running = State()["replay"];
        EXPECT_EQ(running["state"], "running");
        EXPECT_EQ(running["of"], 2);
        const HidHandle h = backend.Open(list[0].path);
        ASSERT_TRUE(IsValidHandle(h));
        Report answer{};
        ASSERT_EQ(backend.Write(h, version.data(), version.size(), 1000), IoStatus::Ok);
        ASSERT_EQ(backend.Read(h, answer.data(), answer.size(), 3000), IoStatus::Ok);
        // The recording holds 8 bytes of this answer, and the host receives them filled up with
        // zeros to a full report.
        EXPECT_EQ(answer, Request({0x01, 0x00, 0x00, 0x77}));
        // Covers the requests between the first and the last: none in the "diverged" case, one in
        // the "ended" case.
        for (std::size_t i = 1; i + 1 < c.sent.size(); ++i) {
            ASSERT_EQ(backend.Write(h, c.sent[i].data(), c.sent[i].size(), 1000), IoStatus::Ok);
            ASSERT_EQ(backend.Read(h, answer.data(), answer.size(), 3000), IoStatus::Ok);
            // The recorded answer to the power-off repeats its request, so the sent report serves
            // as the expected one.
            EXPECT_EQ(answer, c.sent[i]);
        }
        // The status of this write is not checked; the read after it shows that the dock has gone.
        backend.Write(h, c.sent.back().data(), c.sent.back().size(), 1000);
        EXPECT_EQ(backend.Read(h, answer.data(), answer.size(), 3000), IoStatus::Error);
        EXPECT_TRUE(backend.Enumerate().empty());
        const nlohmann::json s = State();
        EXPECT_EQ(s["plugged"], false);
        // Compares the whole object, so a field too many fails as well: "ended" has no "expected",
        // because nothing was left to expect.
        EXPECT_EQ(s["replay"], c.replay) << s.dump();

        ASSERT_EQ(Ctl({"quit"}).status, 0);
        // The file is read after the process has ended, when the simulator can add nothing more to
        // it.
        WaitFor(pid, 10'000);
        pid = -1;
        std::vector<std::string> lines;
        std::ifstream printed(out);
        // Keeps the lines about the replay and drops whatever else the simulator prints.
        for (std::string line; std::getline(printed, line);)
            if (line.find(": replay ") != std::string::npos)
                lines.push_back(line);
        EXPECT_EQ(lines, c.printed);
    }
}

// The arguments fail in different ways: unreadable values, numbers out of range, files or docks
// that do not exist, and options that do not go together. With a count of 2 the docks are dock0
// and dock1, so a fault for dock2 has no target.
TEST_F(DockSimProcess, RefusesBadArguments) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--dir", dir, "--fault", "bogus"},
             {"--dir", dir, "--firmware-version", "nonsense"},
             {"--dir", dir, "--pdo", "5000"},
             {"--dir", dir, "--image", root + "/missing.bin"},
             {"--dir", dir, "--board", "300"},
             {"ctl", "--dir", dir, "--name", "nobody", "state"},
             {"--dir", dir, "--count", "0"},
             {"--dir", dir, "--count", "65"},
             {"--dir", dir, "--count", "2", "--fault-for", "dock2:wip-stuck"},
             {"--dir", dir, "--count", "2", "--fault-for", "dock1"},
             {"--dir", dir, "--count", "2", "--fault-for", "dock1:bogus"},
             {"--dir", dir, "--count", "2", "--firmware-version-for", "dock0:nonsense"},
             {"--dir", dir, "--serial", "has space"},
             {"--dir", dir, "--count", "2", "--serial-for", "dock0:"},
             {"--dir", dir, "--replay", root + "/missing.json"},
             {"--dir", dir, "--replay", root + "/missing.json", "--count", "2"},
             {"--dir", dir, "--replay", root + "/missing.json", "--fault", "wip-stuck"},
         }) {
        // A refusal is an exit with a code of its own: a crash or a run that goes on serving
        // is no refusal.
        const Result r = RunSim(args);
        EXPECT_FALSE(r.crashed) << args.back();
        EXPECT_FALSE(r.timedOut) << args.back();
        // Greater than 0 and not just different from it, because -1 is what a run leaves that
        // never started or did not exit by itself.
        EXPECT_GT(r.status, 0) << args.back();
    }
}

}  // namespace
