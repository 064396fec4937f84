#pragma once
// Offers a virtual dock over named pipes on Windows (see pipe_transport.hpp): the listing file
// `<dir>\<match text>#NAME.pipe` and a pipe that takes connections while the dock is on the
// bus. Each connection is one handle; every answer goes to every open connection. Requests are
// read as they come and answers leave when they fall due, as over the socket: a request sent
// before the last answer has left reaches the bridge while it still works. Unplugging (or a
// reset, or a fault that takes the dock away) removes the file and drops the connections;
// coming back lists the dock again under a new pipe.
#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velkor/sim/dock.hpp"
#include "velkor/sim/pipe_transport.hpp"

namespace velkor::sim {

class PipeDockServer {
public:
    PipeDockServer(Dock& dock, std::string dir, std::string name);
    ~PipeDockServer();
    PipeDockServer(const PipeDockServer&) = delete;
    PipeDockServer& operator=(const PipeDockServer&) = delete;

    // Makes the folder, lists the dock and starts serving on threads of its own.
    bool Start(std::string* error = nullptr);
    // Unlists the dock and drops every connection.
    void Stop();

    // Both return once the listing matches the dock's new state.
    void Plug();
    void Unplug();

    // The listing file (what velkorctl --simulator opens).
    const std::string& socket_path() const { return path_; }
    bool listening() const { return listening_.load(); }

private:
    struct Connection {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE read_event = nullptr;
        HANDLE write_event = nullptr;
        std::mutex write_mutex;
        std::atomic<bool> dead{false};
        std::thread thread;
    };

    void Run();
    bool List(std::string* error);
    void Unlist();
    void Sync();
    void Serve(const std::shared_ptr<Connection>& c);
    void Deliver();
    void Broadcast(const Report& report);
    static void Release(Connection& c);
    static bool WriteMessage(Connection& c, const std::uint8_t* data, DWORD size);

    Dock& dock_;
    std::string dir_;
    std::string path_;
    CurrentUserOnly security_;
    std::wstring pipe_name_;                  // of the current listing
    HANDLE instance_ = INVALID_HANDLE_VALUE;  // waiting for the next client
    HANDLE connect_event_ = nullptr;
    OVERLAPPED connect_ov_{};  // of the connect under way on instance_
    HANDLE wake_ = nullptr;
    bool connect_pending_ = false;
    std::mutex connections_mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;
    // One request at a time reaches the dock, and its answers join pending_ in that order.
    std::mutex dock_mutex_;
    std::mutex pending_mutex_;
    std::condition_variable pending_cv_;
    std::deque<Dock::Delivery> pending_;  // under pending_mutex_, in the order they fall due
    std::thread thread_;
    std::thread delivery_;
    std::atomic<bool> running_{false};
    std::atomic<bool> listening_{false};
    std::uint64_t generation_ = 0;
    std::mutex sync_mutex_;
    std::condition_variable synced_cv_;
    std::uint64_t requested_ = 0;  // under sync_mutex_
    std::uint64_t synced_ = 0;     // under sync_mutex_
};

}  // namespace velkor::sim
#endif
