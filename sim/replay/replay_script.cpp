/*
 * Converts a recording into a replay script by walking its exchanges in order and turning each
 * into one step: the padded request, then its answers with their delays. One report that does not
 * fit makes the whole conversion fail, so a caller gets a full script or none.
 */
#include "velkor/sim/replay_script.hpp"

#include <algorithm>

namespace velkor::sim {

namespace {

// Shorter reports are padded with zeros, as the dock pads what it receives.
bool ToReport(const std::vector<std::uint8_t>& bytes, Report& out) {
    if (bytes.size() > out.size())
        return false;
    out.fill(0);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

}  // namespace

std::optional<ReplayScript> ReplayScriptOf(const record::Recording& recording,
                                           ReplayScript::Pace pace, std::string* error) {
    ReplayScript script;
    script.pace = pace;
    const auto exchanges = record::ExchangesOf(recording);
    for (std::size_t k = 0; k < exchanges.size(); ++k) {
        const auto& e = exchanges[k];
        ReplayScript::Step step;
        if (!ToReport(e.request, step.request)) {
            if (error)
                *error = "request " + std::to_string(k + 1) + " is longer than 64 bytes";
            return std::nullopt;
        }
        for (const auto& a : e.answers) {
            ReplayScript::Answer answer;
            // The delay counts from the request's own time stamp. An answer stamped 1500 us after
            // a request at 1200 us waits 300 us; one stamped earlier than its request gets 0
            // instead of a negative delay.
            answer.after = std::chrono::microseconds(std::max<std::int64_t>(a.t_us - e.t_us, 0));
            if (!ToReport(a.report, answer.report)) {
                if (error)
                    *error = "an answer to request " + std::to_string(k + 1) +
                             " is longer than 64 bytes";
                return std::nullopt;
            }
            step.answers.push_back(answer);
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

}  // namespace velkor::sim
