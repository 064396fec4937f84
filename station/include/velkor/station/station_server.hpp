#pragma once
// The station's web server: its page, /api/docks, /api/results, /events (Server-Sent Events)
// and /metrics. Read-only: every route reads the station's state and none changes a dock or
// the station. Beyond loopback it asks a token on every request.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velkor/station/station_state.hpp"

namespace velkor::station {

struct ServeAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

// "[ADDR:]PORT": "8080", "127.0.0.1:8080", "0.0.0.0:8080", "[::1]:8080". Empty on a bad text,
// with the reason in error.
std::optional<ServeAddress> ParseServeAddress(const std::string& text, std::string* error);
// Whether host names only this machine (127.0.0.0/8, ::1, localhost).
bool IsLoopback(const std::string& host);

struct ServerOptions {
    ServeAddress address;
    std::string token;                   // needed beyond loopback; asked on every request when set
    std::size_t maxRequestBytes = 8192;  // a body (or a request line) beyond it is refused
    int workers = 8;                     // connections served at once; the rest wait
    int maxConnections = 32;             // served and waiting; beyond, closed at once
    int maxStreams = 4;                  // live pages at once (each holds a worker)
    int ioTimeoutSeconds = 5;            // a client that sends or reads nothing this long is cut
    // A request is read and answered within this, however slowly its bytes come (live streams
    // aside, once asked for).
    int requestSeconds = 10;
    // A steady clock in milliseconds for that bound; empty: the system's.
    std::function<std::int64_t()> nowMs;
};

class StationServer {
public:
    StationServer(const StationState& state, ServerOptions options);
    ~StationServer();
    StationServer(const StationServer&) = delete;
    StationServer& operator=(const StationServer&) = delete;

    // Binds and serves on a thread of its own. False with the reason in error when the address
    // is refused (beyond loopback without a token) or cannot be bound.
    bool Start(std::string* error);
    // Stops serving; live pages are told the station is gone first (Close the state before).
    void Stop();
    int port() const;
    // The page's address, and with a token a link that sets the token's cookie once.
    std::string PageUrl() const;
    std::string OneTimeLink() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A random token for one-time links (hex of 128 bits).
std::string RandomToken();

}  // namespace velkor::station
