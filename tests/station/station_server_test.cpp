// The station's web server over real loopback sockets: what it serves, what it refuses.
#include <httplib.h>

#ifndef _WIN32
#include <poll.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velkor/station/station_server.hpp"
#include "velkor/station/station_state.hpp"

namespace velkor::station {
namespace {

// A plain socket on both systems (the server's library has started Winsock on Windows).
#ifdef _WIN32
using Socket = SOCKET;
// The value Connect returns when no connection was made. It differs by system because a Windows
// socket is an unsigned handle, where a test for a negative number would not work, so tests
// compare with this constant instead.
const Socket kNoSocket = INVALID_SOCKET;
constexpr int kNoSignal = 0;
void CloseSocket(SOCKET s) { ::closesocket(s); }
int SendSize(std::size_t n) { return static_cast<int>(n); }
#else
using Socket = int;
const Socket kNoSocket = -1;
// Without this flag, sending on a connection the server has already closed raises SIGPIPE on POSIX
// systems and ends the whole test program. With it, send only returns an error, which Raw takes as
// the end of its sending. Windows has no such signal, hence the zero there.
constexpr int kNoSignal = MSG_NOSIGNAL;
void CloseSocket(int s) { ::close(s); }
// Winsock's send and recv take their length as an int, the POSIX ones as a size_t. Passing each
// length through here keeps the calls below the same on both.
std::size_t SendSize(std::size_t n) { return n; }
#endif

// The clock is read through the pointer at each call, so a test moves time by assigning to its
// variable, which must outlive the state. The wall clock stands still 100 seconds after the start,
// which is why a finished dock reports 1'800'000'100.
StationState::Config TestConfig(std::int64_t* now) {
    StationState::Config c;
    c.version = "9.8.7";
    c.startUnixSeconds = 1'800'000'000;
    c.nowMs = [now] { return *now; };
    c.unixSeconds = [] { return std::int64_t{1'800'000'100}; };
    return c;
}

// The port path ends in the last character of the dock's name: "dock1" gives "1-2.1". The name
// must not be empty, or substr throws.
nlohmann::ordered_json Identity(const std::string& id, const std::string& dock,
                                const std::string& serial) {
    return {{"id", id},
            {"dock", dock},
            {"path", "sim:" + dock},
            {"serial", serial},
            {"port_path", "1-2." + dock.substr(dock.size() - 1)}};
}

nlohmann::ordered_json Result(const std::string& dock, const std::string& result, int ms) {
    return {{"dock", dock},
            {"result", result},
            {"exit_code", 0},
            {"version_before", "1.11.9_00.01"},
            {"version_after", nullptr},
            {"duration_ms", ms}};
}

// Runs a real server on a free loopback port in front of a state that the test changes directly. A
// test calls Serve first, since Client and Connect ask the server for its port, then feeds docks
// into the state and looks at the answers. Client speaks proper HTTP; Connect, Raw and
// ClosedByServer work on bare sockets, for malformed, unfinished or idle connections. Two clocks
// are kept apart: one for the state, one for the time a request may take.
class Server : public ::testing::Test {
protected:
    // The tune function runs after the defaults are set, so it can override each of them. A failed
    // assertion in here leaves only this helper, not the test that called it.
    void Serve(const std::string& token = "",
               const std::function<void(ServerOptions&)>& tune = nullptr) {
        ServerOptions o;
        o.address.host = "127.0.0.1";
        o.address.port = 0;  // a free port
        o.token = token;
        o.maxRequestBytes = 4096;
        // Stands at 0 unless a test moves it, so time limits on this clock do not run out by
        // themselves, however slow the machine is.
        o.nowMs = [this] { return serverNow.load(); };
        if (tune)
            tune(o);
        server = std::make_unique<StationServer>(state, o);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        ASSERT_GT(server->port(), 0);
    }
    // The state is closed before the server stops, the same order as in a stopping station. Some
    // tests have already closed the state or stopped the server themselves, so both calls must
    // bear being repeated. The server is null if a test never reached Serve.
    void TearDown() override {
        state.Close();
        if (server)
            server->Stop();
    }
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", server->port());
        // A server that never answers fails the test after ten seconds instead of hanging it.
        c.set_read_timeout(10, 0);
        return c;
    }
    // A plain socket connected to the server (or an invalid one).
    Socket Connect() {
        Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(server->port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Success means only that the system completed the connection, not that the server has
        // accepted or kept it. The test of the connection cap relies on this: connections that are
        // closed later still connect here.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            CloseSocket(fd);
            fd = kNoSocket;
        }
        return fd;
    }
    // Whether the server closed fd, waiting up to ms for it (0: as it is now).
    static bool ClosedByServer(Socket fd, int ms) {
#ifdef _WIN32
        WSAPOLLFD p{fd, POLLIN, 0};
        const int ready = WSAPoll(&p, 1, ms);
#else
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, ms);
#endif
        // Zero means the wait ran out and a negative number that the poll failed; neither shows a
        // closed connection.
        if (ready <= 0)
            return false;
        char c;
        // A closed connection also polls as readable, so only reading tells the two apart. The
        // read takes a byte if one is there and then reports the connection as open, so an earlier
        // answer must be read in full before this is asked.
        return ::recv(fd, &c, 1, 0) <= 0;  // its end, or reset: nothing is ever sent first
    }
    // One request as raw bytes; the status line of the answer.
    std::string Raw(const std::string& request) {
        // The client library writes only well-formed requests: a plain socket writes the rest.
        const auto fd = Connect();
        if (fd == kNoSocket)
            return "no connection";
        std::size_t sent = 0;
        // One send may take only part of the data, so the rest is offered again until all has gone
        // or the server stops taking it.
        while (sent < request.size()) {
            const auto n =
                ::send(fd, request.data() + sent, SendSize(request.size() - sent), kNoSignal);
            if (n <= 0)
                break;  // the server may refuse before the whole request came
            sent += static_cast<std::size_t>(n);
        }
        char buf[256] = {};
        // A single read of at most 255 bytes is enough, as only the status line at the very start
        // is wanted.
        const auto n = ::recv(fd, buf, SendSize(sizeof buf - 1), 0);
        CloseSocket(fd);
        // A failed read gives -1, which would become a huge length if converted; it counts as an
        // empty answer here, so the caller's comparison fails with a readable message.
        std::string answer(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        return answer.substr(0, answer.find("\r\n"));
    }

    // The order of these members matters. The state is built with the address of its clock, so the
    // clock comes first, and the server, which works on the state, comes last and is therefore
    // destroyed before it.
    std::int64_t now = 0;
    std::atomic<std::int64_t> serverNow{0};  // the server's clock for a request's bound
    StationState state{TestConfig(&now)};
    std::unique_ptr<StationServer> server;
};

TEST(ServeAddress, ParsesPortAndAddress) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
    };
    // A bare number is a port on loopback. Brackets set an IPv6 address apart from the port, since
    // it has colons of its own, and they are dropped from the host. 65535 is the highest port;
    // 70000 is beyond it, and "[::1]8080" lacks the colon after the bracket.
    const Case cases[] = {
        {"8080", "127.0.0.1", 8080}, {"0.0.0.0:9", "0.0.0.0", 9},
        {"[::1]:8080", "::1", 8080}, {"localhost:65535", "localhost", 65535},
        {"70000", nullptr, 0},       {"host:", nullptr, 0},
        {":80", nullptr, 0},         {"8o80", nullptr, 0},
        {"[::1]8080", nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto a = ParseServeAddress(c.text, &error);
        // A refusal must both return nothing and say why. The loop then moves on, because there is
        // no address to look into.
        if (c.host == nullptr) {
            EXPECT_FALSE(a) << c.text;
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(a) << c.text << ": " << error;
        EXPECT_EQ(a->host, c.host) << c.text;
        EXPECT_EQ(a->port, c.port) << c.text;
    }
}

TEST(ServeAddress, LoopbackNamesOnlyThisMachine) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(IsLoopback(host)) << host;
    for (const char* host : {"0.0.0.0", "::", "192.168.1.20", "localhost.example", "128.0.0.1"})
        EXPECT_FALSE(IsLoopback(host)) << host;
}

TEST(StartRefusal, BeyondLoopbackWithoutTokenIsRefused) {
    std::int64_t now = 0;
    StationState state(TestConfig(&now));
    for (const char* host : {"0.0.0.0", "::"}) {
        ServerOptions o;
        o.address.host = host;
        StationServer server(state, o);
        std::string error;
        EXPECT_FALSE(server.Start(&error)) << host;
        // The message has to name the option that would lift the refusal, so that the user knows
        // what to add.
        EXPECT_NE(error.find("--serve-token"), std::string::npos) << error;
    }
    // With a token the same address serves.
    ServerOptions o;
    o.address.host = "0.0.0.0";
    o.token = "a-token";
    StationServer server(state, o);
    std::string error;
    EXPECT_TRUE(server.Start(&error)) << error;
    state.Close();
}

TEST_F(Server, ServesPageDocksResultsAndMetrics) {
    Serve();
    // The number names one run of a dock and is what later progress and results refer to; the "id"
    // text names the dock itself. Run 1 is finished below while run 2 is left midway, so the
    // summary must show one of each.
    state.DockArrived(1, Identity("id-a", "dock0", "SN-1"));
    state.DockArrived(2, Identity("id-b", "dock1", "SN-2"));
    state.DockProgress(2, "erasing", 1, 10);
    state.DockFinished(1, Result("dock0", "completed", 12'000), "updated ...", "");
    auto c = Client();

    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page->body.find("/station.js"), std::string::npos);
    // With this policy a browser runs scripts only from the station's own address and none written
    // inline, which is why the page has to load /station.js as a file.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"),
              std::string::npos);
    for (const char* asset : {"/station.js", "/station.css"}) {
        auto r = c.Get(asset);
        ASSERT_TRUE(r) << asset;
        EXPECT_EQ(r->status, 200) << asset;
        EXPECT_GT(r->body.size(), 100u) << asset;
    }

    auto docks = c.Get("/api/docks");
    ASSERT_TRUE(docks);
    ASSERT_EQ(docks->status, 200);
    const auto d = nlohmann::json::parse(docks->body);
    ASSERT_EQ(d["docks"].size(), 2u);
    EXPECT_EQ(d["docks"][0]["dock"], "dock0");
    EXPECT_EQ(d["docks"][0]["state"], "updated");
    EXPECT_EQ(d["docks"][1]["state"], "updating");
    EXPECT_EQ(d["summary"]["updated"], 1);
    EXPECT_EQ(d["summary"]["in_progress"], 1);

    auto results = c.Get("/api/results");
    ASSERT_TRUE(results);
    const auto r = nlohmann::json::parse(results->body);
    ASSERT_EQ(r["results"].size(), 1u);
    EXPECT_EQ(r["results"][0]["dock"], "dock0");
    // Taken from the fixed wall clock of TestConfig, not from the 12'000 ms the result itself
    // carries.
    EXPECT_EQ(r["results"][0]["finished_at"], 1'800'000'100);

    auto metrics = c.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->get_header_value("Content-Type").find("version=0.0.4"), std::string::npos);
    // The newline belongs to the search: without it, a count of 10 or 15 would match as well.
    EXPECT_NE(metrics->body.find("velkor_station_updates_total{result=\"completed\"} 1\n"),
              std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("velkor_station_docks_in_progress 1\n"), std::string::npos);
}

TEST_F(Server, TokenIsAskedOnEveryRequest) {
    Serve("s3cret-token");
    struct Case {
        const char* header;
        const char* value;
        int status;
    };
    // The refused values are near misses: a token one character short, which a comparison of
    // prefixes would let through, and the right token under the wrong scheme. The last case puts
    // another cookie in front, so the header has to be split into its cookies.
    const Case cases[] = {
        {nullptr, nullptr, 401},
        {"Authorization", "Bearer wrong-token", 401},
        {"Authorization", "Bearer s3cret-toke", 401},
        {"Authorization", "Basic s3cret-token", 401},
        {"Cookie", "velkor_station=wrong", 401},
        {"Authorization", "Bearer s3cret-token", 200},
        {"Cookie", "theme=dark; velkor_station=s3cret-token", 200},
    };
    for (const char* path : {"/", "/api/docks", "/api/results", "/metrics", "/station.js"}) {
        for (const Case& k : cases) {
            auto c = Client();
            httplib::Headers h;
            if (k.header)
                h.emplace(k.header, k.value);
            auto res = c.Get(path, h);
            ASSERT_TRUE(res) << path;
            EXPECT_EQ(res->status, k.status) << path << " " << (k.value ? k.value : "none");
            if (k.status == 401) {
                // Metric names begin with this text, so finding it would mean that a refused
                // request still got figures.
                EXPECT_EQ(res->body.find("velkor_station_"), std::string::npos) << path;
            }
        }
    }
}

TEST_F(Server, OneTimeLinkSetsTheCookieOnce) {
    Serve("s3cret-token");
    const std::string link = server->OneTimeLink();
    const auto at = link.find("/login?once=");
    ASSERT_NE(at, std::string::npos) << link;
    const std::string path = link.substr(at);
    auto c = Client();
    // A wrong code is tried first, to show that it is refused and does not use up the real link.
    auto wrong = c.Get("/login?once=00000000000000000000000000000000");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto first = c.Get(path.c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    const std::string cookie = first->get_header_value("Set-Cookie");
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // cookie begins with the name and the token. That is the same cookie the token test above
    // sends to be let in.
    EXPECT_EQ(cookie.rfind("velkor_station=s3cret-token;", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    auto again = c.Get(path.c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);
    // Once used, the link is gone for good: the server hands out an empty string instead of a new
    // code.
    EXPECT_EQ(server->OneTimeLink(), "");
}

TEST_F(Server, LoopbackWithoutTokenAnswersOnlyLoopbackNames) {
    Serve();
    for (const auto& [host, status] :
         std::vector<std::pair<std::string, int>>{{"127.0.0.1", 200},
                                                  {"localhost", 200},
                                                  {"[::1]", 200},
                                                  {"station.example", 421},
                                                  {"192.168.1.4", 421}}) {
        // Each request goes to the same loopback socket and only its Host header differs, so the
        // name asked for alone decides between 200 and 421. An IPv6 address keeps its brackets
        // there, as a port follows.
        const std::string req = "GET /api/docks HTTP/1.1\r\nHost: " + host + ":" +
                                std::to_string(server->port()) + "\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(Raw(req), "HTTP/1.1 " + std::to_string(status) +
                                (status == 200 ? " OK" : " Misdirected Request"))
            << host;
    }
}

TEST_F(Server, OversizedAndChangingRequestsAreRefused) {
    Serve();
    const std::string host = "Host: 127.0.0.1\r\n";
    // 65'536 bytes against the 4096 that Serve allows. The server may answer before it has read
    // them all, in which case Raw stops sending and reads the answer.
    const std::string body(64 * 1024, 'x');
    struct Case {
        std::string request;
        const char* status;
    };
    // The last two requests are small enough to pass the size limits, so their 405 comes from the
    // method alone.
    const Case cases[] = {
        // A body beyond the limit, whatever the method.
        {"POST /api/docks HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body,
         "HTTP/1.1 413 Payload Too Large"},
        {"GET /api/docks HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body,
         "HTTP/1.1 413 Payload Too Large"},
        // Headers beyond the limit.
        {"GET /api/docks HTTP/1.1\r\n" + host + "X-Filler: " + std::string(6000, 'y') +
             "\r\nX-More: " + std::string(6000, 'z') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        // A request line beyond the limit.
        {"GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 414 URI Too Long"},
        // Nothing changes the station.
        {"DELETE /api/docks HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"POST /api/docks HTTP/1.1\r\n" + host + "Content-Length: 2\r\nConnection: close\r\n\r\n{}",
         "HTTP/1.1 405 Method Not Allowed"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Raw(k.request), k.status) << k.request.substr(0, 40);
    // The server still answers.
    auto c = Client();
    auto r = c.Get("/api/docks");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(Server, DockTextReachesThePageOnlyEscaped) {
    Serve();
    // The serial holds a tag, a quote and a ready-made "&amp;", so the test would notice markup
    // passed through raw as well as an ampersand left as it is.
    const std::string serial = "<script>alert('x')</script>&amp;\"";
    state.DockArrived(1, Identity("id-a", "dock0", serial));
    auto c = Client();
    for (const char* path : {"/api/docks", "/"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body.find("<script>alert"), std::string::npos) << path;
        EXPECT_EQ(r->body.find("&amp;"), std::string::npos) << path;
    }
    auto r = c.Get("/api/docks");
    const auto j = nlohmann::json::parse(r->body);
    // Escaping must change only how the text is written: parsed again, the serial is the same,
    // character for character.
    EXPECT_EQ(j["docks"][0]["serial"], serial);
    EXPECT_NE(r->body.find("\\u003cscript\\u003e"), std::string::npos) << r->body;
    // The script puts dock text in as text only.
    auto js = c.Get("/station.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->body.find("innerHTML"), std::string::npos);
    EXPECT_EQ(js->body.find("insertAdjacentHTML"), std::string::npos);
}

TEST_F(Server, EventsCarryTheStationUntilItStops) {
    Serve();
    state.DockArrived(1, Identity("id-a", "dock0", "SN-1"));
    std::string received;
    std::atomic<bool> sawStation{false};
    std::thread reader([&] {
        auto c = Client();
        c.Get("/events", [&](const char* data, std::size_t n) {
            received.append(data, n);
            // The whole text so far is searched, not just the new piece, because an event's name
            // may arrive split over two pieces. The flag is atomic since the other thread polls
            // it; the text itself is read there only after the join.
            if (received.find("event: station") != std::string::npos)
                sawStation = true;
            return true;
        });
    });
    // Gives the first event up to about ten seconds, but goes on as soon as it is there.
    for (int i = 0; i < 1000 && !sawStation; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // As the station stops: its state closed, then the server at once.
    state.Close();
    server->Stop();
    reader.join();
    // Checked only after the join: leaving the test while the thread is still joinable would end
    // the whole program.
    ASSERT_TRUE(sawStation) << received;
    EXPECT_NE(received.find("\"dock\":\"dock0\""), std::string::npos) << received;
    EXPECT_NE(received.find("event: gone"), std::string::npos) << received;
}

// More connections at once than the cap: those beyond it are closed at once, the others wait
// for a worker; once they are gone the server answers again.
TEST_F(Server, ConnectionsBeyondTheCapAreClosed) {
    Serve("", [](ServerOptions& o) {
        o.workers = 2;
        o.maxConnections = 4;
        o.ioTimeoutSeconds = 600;  // the held ones stay held: only the cap closes any
        o.requestSeconds = 600;
    });
    std::vector<Socket> held;
    for (int i = 0; i < 9; ++i) {
        held.push_back(Connect());
        ASSERT_NE(held.back(), kNoSocket);
    }
    // Accepted in turn: the fifth and later ones are closed, whatever the order they go in.
    std::vector<bool> closed(held.size(), false);
    int count = 0;
    // Nine connections against a cap of four leave five to be closed. Each probe of an open one
    // waits up to 10 ms, and the flags keep a closed one from being counted again in the next
    // round, as it would go on reading as closed.
    for (int round = 0; round < 500 && count < 5; ++round)
        for (std::size_t i = 0; i < held.size(); ++i)
            if (!closed[i] && ClosedByServer(held[i], 10)) {
                closed[i] = true;
                ++count;
            }
    EXPECT_EQ(count, 5);
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!closed[i]) {
            // A count of five alone would not show that the other four survived, so each is probed
            // once more without waiting.
            EXPECT_FALSE(ClosedByServer(held[i], 0)) << i;
        }
    }
    for (auto fd : held)
        CloseSocket(fd);
    // The held ones end with their clients; a fresh request is answered (once they have).
    int status = 0;
    for (int i = 0; i < 200 && status != 200; ++i) {
        auto c = Client();
        // While the held connections still count against the cap, a new one may be closed without
        // an answer. That gives an empty result here, and the request is tried again after a short
        // pause.
        if (auto r = c.Get("/api/docks"))
            status = r->status;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 200);
}

// A client that sends its request a byte now and then is cut when the request's bound has
// passed on the server's clock, though no wait for a byte is long; a live stream opened before
// is not cut by it.
TEST_F(Server, SlowRequestIsCutAtItsBound) {
    Serve("", [](ServerOptions& o) {
        o.ioTimeoutSeconds = 600;
        o.requestSeconds = 10;
    });
    std::string received;
    std::atomic<int> events{0};
    std::thread reader([&] {
        auto c = Client();
        // The stream may be silent while the slow request is played through; a short timeout on
        // the client's side would end it and look like a cut by the server.
        c.set_read_timeout(600, 0);
        c.Get("/events", [&](const char* data, std::size_t n) {
            received.append(data, n);
            std::size_t at = 0, seen = 0;
            // Counts from the start of the text each time and stores the total rather than adding
            // to it, so an event split over two pieces is counted once, when its name is complete.
            while ((at = received.find("event: station", at)) != std::string::npos) {
                ++seen;
                ++at;
            }
            events = static_cast<int>(seen);
            return true;
        });
    });
    state.DockArrived(1, Identity("id-a", "dock0", "SN-1"));
    for (int i = 0; i < 1000 && events < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(events, 1) << received;

    // A first request on the connection, answered: from here on the server serves it, and the
    // next request's bound runs from now on its clock.
    const auto fd = Connect();
    // An answer to HEAD has no body, so reading up to the blank line empties the connection.
    // Leftover bytes would later make ClosedByServer report it as open.
    const std::string first = "HEAD /api/docks HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_GT(::send(fd, first.data(), SendSize(first.size()), kNoSignal), 0);
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &byte, 1, 0) == 1)
        head += byte;
    ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    // The last header has no line end, so the request stays unfinished however many bytes follow.
    const std::string start = "GET /api/docks HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    ASSERT_GT(::send(fd, start.data(), SendSize(start.size()), kNoSignal), 0);
    // The bound of 10 seconds is 10'000 ms on this clock and runs from 0. At 9'999 the connection
    // must still be open, and at 10'000 it must be cut: the bytes sent in between do not extend
    // it.
    for (const std::int64_t at : {3'000, 6'000, 9'999}) {
        serverNow = at;
        ASSERT_EQ(::send(fd, "a", SendSize(1), kNoSignal), 1);
    }
    EXPECT_FALSE(ClosedByServer(fd, 0));
    serverNow = 10'000;
    EXPECT_TRUE(ClosedByServer(fd, 60'000));  // cut by the bound, long before any timeout
    CloseSocket(fd);

    // A request begun now has a bound of its own; the stream still carries changes.
    auto c = Client();
    auto r = c.Get("/api/docks");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Only growth is tested, as the number of events sent so far may differ from run to run.
    const int before = events;
    state.DockProgress(1, "erasing", 1, 10);
    for (int i = 0; i < 1000 && events <= before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(events, before) << received;
    // The server is still running here, so closing the state is what ends the stream and lets the
    // reader return.
    state.Close();
    reader.join();
}

}  // namespace
}  // namespace velkor::station
