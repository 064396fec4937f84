#pragma once
// Offers a virtual dock over a Unix SOCK_SEQPACKET socket, `<dir>/<match text>#NAME.sock`.
// Each connection is one handle; every answer goes to every open connection; a connection
// that does not read keeps only its newest 64 answers and sending never blocks the dock. The
// socket exists while the dock is on the bus: unplugging (or a reset, or a fault that takes
// the dock away) removes it and drops the connections; coming back creates it again.
//
// Protocol: a packet of up to 64 bytes is an output report (shorter ones are padded with
// zeros); the dock's input reports come back as 64-byte packets. The one-byte packet 0x00 is a
// marker request: the server answers that connection alone with the one-byte packet 0x00 after
// everything it still holds for it, so a client that fell behind can learn which of the
// reports it has are the newest 64 (the kernel keeps a few old ones that cannot be dropped).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velkor/sim/dock.hpp"
#include "velkor/sim/private_dir.hpp"

namespace velkor::sim {

class SocketDockServer {
public:
    static constexpr std::size_t kQueueDepth = 64;
    static constexpr std::uint8_t kMarker = kCatchUpMarker;

    SocketDockServer(Dock& dock, std::string dir, std::string name);
    ~SocketDockServer();
    SocketDockServer(const SocketDockServer&) = delete;
    SocketDockServer& operator=(const SocketDockServer&) = delete;

    // Makes the private folder and the socket and starts serving on a thread of its own.
    bool Start(std::string* error = nullptr);
    // Removes the socket and drops every connection.
    void Stop();

    // Both return once the socket matches the dock's new state.
    void Plug();
    void Unplug();

    const std::string& socket_path() const { return path_; }
    bool listening() const { return listening_.load(); }
    std::size_t connections() const { return connections_.load(); }

private:
    struct Connection {
        int fd = -1;
        struct Out {
            Report report{};
            bool marker = false;
        };
        std::deque<Out> outbox;   // what the socket could not take yet
        std::size_t reports = 0;  // reports in the outbox
        bool deaf = false;        // takes no more reports; its requests are still read
        bool reset_seen = false;  // the client closed with answers unread
    };

    void Run();
    void Wake();
    void WaitForSync();
    bool OpenSocket(std::string* error);
    void CloseSocket();
    void Sync();
    void AcceptAll();
    void ReadFrom(Connection& c);
    void Deliver();
    void Broadcast(const Report& report);
    static void Flush(Connection& c);

    Dock& dock_;
    std::string dir_;
    std::string path_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<Connection> connections_list_;
    std::deque<Dock::Delivery> pending_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> listening_{false};
    std::atomic<std::size_t> connections_{0};
    std::uint64_t generation_ = 0;
    std::mutex sync_mutex_;
    std::condition_variable synced_cv_;
    std::uint64_t requested_ = 0;  // under sync_mutex_
    std::uint64_t synced_ = 0;     // under sync_mutex_
};

}  // namespace velkor::sim
