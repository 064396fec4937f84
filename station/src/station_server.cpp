#include "velkor/station/station_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "station_page.hpp"

namespace velkor::station {
namespace {

const char kCookieName[] = "velkor_station";

// The same length and bytes, in a time that does not tell where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The host of a Host header, without its port.
std::string HostOf(const std::string& header) {
    if (!header.empty() && header[0] == '[') {
        const auto end = header.find(']');
        return end == std::string::npos ? header : header.substr(1, end - 1);
    }
    return header.substr(0, header.find(':'));
}

// The value of one cookie in a Cookie header.
std::string CookieValue(const std::string& header, const std::string& name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(pos, end - pos);
        const auto first = part.find_first_not_of(' ');
        part = first == std::string::npos ? std::string() : part.substr(first);
        if (part.rfind(name + "=", 0) == 0)
            return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

// The connection this worker serves (its requests' handlers run on the same thread), and
// whether the one being handed over is beyond the cap.
class Connection;
thread_local Connection* t_connection = nullptr;
thread_local bool t_refused = false;

// Workers taking connections in turn, with a cap on those served and waiting: one beyond it is
// closed at once (a burst of connections cannot queue without end).
class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(int workers, int limit) : limit_(limit) {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this] { Work(); });
    }
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            const std::lock_guard lock(mutex_);
            if (!stopping_ && inFlight_ < limit_) {
                ++inFlight_;
                jobs_.push_back(std::move(fn));
                wake_.notify_one();
                return;
            }
        }
        // The job only closes its connection when it sees this (GuardedServer).
        t_refused = true;
        fn();
        t_refused = false;
    }

    void shutdown() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            fn();
            const std::lock_guard lock(mutex_);
            --inFlight_;
        }
    }

    const int limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    int inFlight_ = 0;
    bool stopping_ = false;
};

#ifdef _WIN32
using IoSize = int;
constexpr int kSendFlags = 0;
#else
using IoSize = std::size_t;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client gone is an error, not a signal
#endif
constexpr std::size_t kIoMax = 1 << 20;

int PollOne(socket_t sock, short events, int ms) {
#ifdef _WIN32
    WSAPOLLFD p{sock, events, 0};
    return WSAPoll(&p, 1, ms);
#else
    pollfd p{sock, events, 0};
    return ::poll(&p, 1, ms);
#endif
}

class GuardedServer;

// One client's socket as httplib reads and writes it, with the connection's bound: each wait
// for its bytes ends at the request's deadline, however often a byte comes.
class Connection final : public httplib::Stream {
public:
    Connection(const GuardedServer& server, socket_t sock);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, std::size_t size) override {
        if (!is_readable())
            return -1;
        const auto n = static_cast<IoSize>(std::min<std::size_t>(size, kIoMax));
        return static_cast<ssize_t>(::recv(sock_, ptr, n, 0));
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable())
            return -1;
        const auto n = static_cast<IoSize>(std::min<std::size_t>(size, kIoMax));
        return static_cast<ssize_t>(::send(sock_, ptr, n, kSendFlags));
    }
    // The station does not look at addresses.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return sock_; }

    // Waits up to ms for events (POLLIN, POLLOUT), within the deadline.
    bool Wait(short events, std::int64_t ms) const;
    // A request was read: its answer and the next request have a bound of their own.
    void Renew();
    // A live stream: only the write timeout holds it from now on.
    void Streaming() { streaming_ = true; }

private:
    const GuardedServer& server_;
    socket_t sock_;
    std::int64_t deadline_ = 0;
    bool streaming_ = false;
};

// httplib's server with the station's own connections: refused beyond the cap, each one read
// through a Connection.
class GuardedServer final : public httplib::Server {
public:
    explicit GuardedServer(const ServerOptions& options) : options_(options) {}

    std::int64_t Now() const {
        if (options_.nowMs)
            return options_.nowMs();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t RequestMs() const { return std::int64_t{options_.requestSeconds} * 1000; }
    std::int64_t ReadMs() const { return static_cast<std::int64_t>(read_timeout_sec_) * 1000; }
    std::int64_t WriteMs() const { return static_cast<std::int64_t>(write_timeout_sec_) * 1000; }
    bool Stopped() const { return svr_sock_ == INVALID_SOCKET; }

private:
    bool process_and_close_socket(socket_t sock) override {
        bool ret = false;
        if (!t_refused) {
            Connection c(*this, sock);
            t_connection = &c;
            const auto keepAliveMs = static_cast<std::int64_t>(keep_alive_timeout_sec_) * 1000;
            for (std::size_t count = keep_alive_max_count_;
                 count > 0 && !Stopped() && c.Wait(POLLIN, keepAliveMs); --count) {
                bool closed = false;
                ret = process_request(c, count == 1, closed, nullptr);
                if (!ret || closed)
                    break;
            }
            t_connection = nullptr;
        }
#ifdef _WIN32
        ::shutdown(sock, SD_BOTH);
        ::closesocket(sock);
#else
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
#endif
        return ret;
    }

    const ServerOptions& options_;
};

Connection::Connection(const GuardedServer& server, socket_t sock)
    : server_(server), sock_(sock), deadline_(server.Now() + server.RequestMs()) {}

bool Connection::is_readable() const { return Wait(POLLIN, server_.ReadMs()); }
bool Connection::is_writable() const { return Wait(POLLOUT, server_.WriteMs()); }
void Connection::Renew() { deadline_ = server_.Now() + server_.RequestMs(); }

bool Connection::Wait(short events, std::int64_t ms) const {
    // In slices, so that the deadline and a stop are seen while a client keeps still.
    constexpr int kSliceMs = 100;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!streaming_ && server_.Now() >= deadline_)
            return false;
        // A stop cuts reads; what is being written (a stream's last event) goes out.
        if ((events & POLLIN) != 0 && server_.Stopped())
            return false;
        const int r = PollOne(sock_, events, kSliceMs);
        if (r != 0)
            return r > 0;  // ready, or hung up: the read or write says which
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}

}  // namespace

std::optional<ServeAddress> ParseServeAddress(const std::string& text, std::string* error) {
    ServeAddress a;
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const auto end = text.find("]:");
        if (end == std::string::npos) {
            *error = "an IPv6 address is written [ADDR]:PORT";
            return std::nullopt;
        }
        a.host = text.substr(1, end - 1);
        port = text.substr(end + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        a.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (a.host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
        *error = "expected [ADDR:]PORT, e.g. 8080 or 0.0.0.0:8080, not '" + text + "'";
        return std::nullopt;
    }
    a.port = std::stoi(port);
    return a;
}

bool IsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string RandomToken() {
    std::random_device random;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(random()));
        out += buf;
    }
    return out;
}

struct StationServer::Impl {
    const StationState& state;
    ServerOptions options;
    GuardedServer server{options};
    std::thread thread;
    int port = 0;
    std::string once;  // the one-time link's code, empty once used
    std::mutex onceMutex;
    std::atomic<int> streams{0};

    Impl(const StationState& s, ServerOptions o) : state(s), options(std::move(o)) {}
    // (server refers to options: it comes after it.)

    bool Authorized(const httplib::Request& req) const {
        if (options.token.empty()) {
            // Loopback only: a page of another site that a local browser is led to through a
            // name of its own (DNS rebinding) names that host, not this machine.
            return IsLoopback(HostOf(req.get_header_value("Host")));
        }
        const std::string auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) == 0 && SameSecret(auth.substr(7), options.token))
            return true;
        return SameSecret(CookieValue(req.get_header_value("Cookie"), kCookieName), options.token);
    }

    // /login?once=CODE: the link printed at the start sets the token's cookie, once.
    bool Login(const httplib::Request& req, httplib::Response& res) {
        if (req.path != "/login" || options.token.empty())
            return false;
        const std::lock_guard lock(onceMutex);
        if (once.empty() || !SameSecret(req.get_param_value("once"), once))
            return false;
        once.clear();
        res.set_header("Set-Cookie", std::string(kCookieName) + "=" + options.token +
                                         "; Path=/; HttpOnly; SameSite=Strict");
        res.set_redirect("/", 303);
        return true;
    }

    static void Common(httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame-Options", "DENY");
    }

    void Json(httplib::Response& res, const nlohmann::ordered_json& j) {
        Common(res);
        res.set_content(SafeJsonText(j), "application/json");
    }

    void Routes() {
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (t_connection != nullptr)
                t_connection->Renew();
            Common(res);
            // Limits before anything else is read or looked at.
            std::size_t headerBytes = 0;
            for (const auto& [name, value] : req.headers)
                headerBytes += name.size() + value.size() + 4;
            if (headerBytes > options.maxRequestBytes) {
                res.status = 431;
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.get_header_value<std::uint64_t>("Content-Length") > options.maxRequestBytes) {
                res.status = 413;
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.method != "GET" && req.method != "HEAD") {
                res.status = 405;
                res.set_header("Allow", "GET, HEAD");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (Login(req, res))
                return httplib::Server::HandlerResponse::Handled;
            if (!Authorized(req)) {
                res.status = options.token.empty() ? 421 : 401;
                if (!options.token.empty())
                    res.set_header("WWW-Authenticate", "Bearer realm=\"velkor station\"");
                res.set_content("not allowed\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            // Only the station's own files, scripts and connections.
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'self'; "
                           "img-src 'self'; connect-src 'self'; base-uri 'none'; "
                           "form-action 'none'; frame-ancestors 'none'");
            res.set_content(kPageHtml, "text/html; charset=utf-8");
        });
        server.Get("/station.css", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPageCss, "text/css; charset=utf-8");
        });
        server.Get("/station.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPageJs, "text/javascript; charset=utf-8");
        });
        // Browsers ask for it on their own: nothing, rather than an error in their console.
        server.Get("/favicon.ico",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server.Get("/api/docks", [this](const httplib::Request&, httplib::Response& res) {
            Json(res, state.DocksJson());
        });
        server.Get("/api/results", [this](const httplib::Request&, httplib::Response& res) {
            Json(res, state.ResultsJson());
        });
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(state.MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
        });
        server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
            // Each live page holds a worker: a few of them at most, the rest poll.
            if (streams.fetch_add(1) >= options.maxStreams) {
                streams.fetch_sub(1);
                res.status = 503;
                res.set_header("Retry-After", "10");
                return;
            }
            if (t_connection != nullptr)
                t_connection->Streaming();
            // Past any count: the first event comes at once, changes or not.
            auto seen = std::make_shared<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, seen](std::size_t, httplib::DataSink& sink) {
                    const std::uint64_t now = state.WaitForChange(*seen, 15000);
                    std::string event;
                    if (state.Closed()) {
                        event = "event: gone\ndata: {}\n\n";
                        sink.write(event.data(), event.size());
                        sink.done();
                        return true;
                    }
                    if (now == *seen) {
                        event = ": still here\n\n";  // finds a reader that went away
                    } else {
                        *seen = now;
                        nlohmann::ordered_json j;
                        j["docks"] = state.DocksJson();
                        j["results"] = state.ResultsJson();
                        event = "event: station\ndata: " + SafeJsonText(j) + "\n\n";
                    }
                    if (!sink.write(event.data(), event.size()))
                        return false;
                    // Progress comes many times a second: a page needs a few of them.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return true;
                },
                [this](bool) { streams.fetch_sub(1); });
        });
    }
};

StationServer::StationServer(const StationState& state, ServerOptions options)
    : impl_(std::make_unique<Impl>(state, std::move(options))) {}

StationServer::~StationServer() { Stop(); }

bool StationServer::Start(std::string* error) {
    Impl& d = *impl_;
    if (!IsLoopback(d.options.address.host) && d.options.token.empty()) {
        *error = "serving beyond this machine (" + d.options.address.host +
                 ") needs --serve-token or --serve-token-file";
        return false;
    }
    d.Routes();
    const int workers = d.options.workers;
    const int cap = std::max(d.options.maxConnections, workers);
    d.server.new_task_queue = [workers, cap] { return new BoundedPool(workers, cap); };
    d.server.set_payload_max_length(d.options.maxRequestBytes);
    d.server.set_read_timeout(d.options.ioTimeoutSeconds, 0);
    d.server.set_write_timeout(d.options.ioTimeoutSeconds, 0);
    d.server.set_keep_alive_timeout(2);
    d.server.set_keep_alive_max_count(100);
    if (!d.options.token.empty())
        d.once = RandomToken();
    if (d.options.address.port == 0) {
        d.port = d.server.bind_to_any_port(d.options.address.host);
    } else if (d.server.bind_to_port(d.options.address.host, d.options.address.port)) {
        d.port = d.options.address.port;
    } else {
        d.port = -1;
    }
    if (d.port <= 0) {
        *error = "cannot listen on " + d.options.address.host + ":" +
                 std::to_string(d.options.address.port);
        return false;
    }
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    // A stop asked before the loop runs would be lost: the server stops only a running loop.
    while (!d.server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void StationServer::Stop() {
    Impl& d = *impl_;
    if (!d.thread.joinable())
        return;
    // Live pages write their last event ("gone") first: a stopped server ends a stream where
    // it is. A second at most, for a reader that does not read.
    for (int i = 0; i < 100 && d.streams > 0 && d.state.Closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d.server.stop();
    d.thread.join();
}

int StationServer::port() const { return impl_->port; }

std::string StationServer::PageUrl() const {
    const std::string& host = impl_->options.address.host;
    const bool v6 = host.find(':') != std::string::npos;
    const std::string shown = host == "0.0.0.0" || host == "::" ? "HOST" : host;
    return "http://" + (v6 && shown != "HOST" ? "[" + shown + "]" : shown) + ":" +
           std::to_string(impl_->port) + "/";
}

std::string StationServer::OneTimeLink() const {
    const std::lock_guard lock(impl_->onceMutex);
    return impl_->once.empty() ? std::string() : PageUrl() + "login?once=" + impl_->once;
}

}  // namespace velkor::station
