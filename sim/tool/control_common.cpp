// The control commands' answers and their reading, the same over either transport.
#include "control.hpp"

#include <algorithm>

namespace velkor::sim::tool {

// Called on the control thread, with the line already stripped of its newline; a command must
// match as a whole. The status line comes first, and ParseControlReply takes everything after it
// as payload.
std::string ControlServer::Answer(const std::string& line) {
    std::string out;
    if (line == "state") {
        out = "ok\n" + state_() + "\n";
    } else if (line == "exchanges") {
        out = "ok\n";
        for (const auto& e : dock_.Exchanges()) {
            out += HexLine('>', e.request) + "\n";
            if (e.answer)
                out += HexLine('<', *e.answer) + "\n";
        }
    } else if (line == "dump-flash") {
        const auto bytes = dock_.FlashBytes();
        out = "ok\n";
        // Raw bytes may contain newlines, which is why the reader splits the reply at the first
        // one only.
        out.append(bytes.begin(), bytes.end());
    } else if (line == "unplug") {
        server_.Unplug();
        out = "ok\n";
    } else if (line == "plug") {
        server_.Plug();
        out = "ok\n";
    } else if (line == "quit") {
        // Stop joins the thread this runs on, so it cannot be called from here; the flag is left
        // for quit_requested to report.
        quit_ = true;
        out = "ok\n";
    } else {
        out = "error: unknown command '" + line + "'\n";
    }
    return out;
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, fall below 0x20 and
        // turn into '?'.
        const auto c = static_cast<unsigned char>(ch);
        out.push_back((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ? '?' : ch);
    }
    return out;
}

bool ParseControlReply(std::string_view all, std::string& payload, std::string* error) {
    const auto nl = all.find('\n');
    if (nl == std::string_view::npos) {
        *error = "the simulator gave no answer";
        return false;
    }
    // For "ok\nabc", nl is 2, the status is "ok" and the payload "abc".
    const std::string_view status = all.substr(0, std::min<std::size_t>(nl, 512));
    if (status != "ok") {
        *error = Printable(status);
        return false;
    }
    payload.assign(all.substr(nl + 1));
    return true;
}

}  // namespace velkor::sim::tool
