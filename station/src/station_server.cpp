#include "velkor/station/station_server.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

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
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string once;  // the one-time link's code, empty once used
    std::mutex onceMutex;
    std::atomic<int> streams{0};

    Impl(const StationState& s, ServerOptions o) : state(s), options(std::move(o)) {}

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
            auto seen = std::make_shared<std::uint64_t>(0);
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
    d.server.new_task_queue = [workers] {
        return new httplib::ThreadPool(static_cast<std::size_t>(workers));
    };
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
