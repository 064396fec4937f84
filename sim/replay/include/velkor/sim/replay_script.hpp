#pragma once
// A recording (velkor_record) as the dock's replay script: the k-th request is the k-th
// written report, its answers the reports read after it (record::ExchangesOf).
#include <optional>
#include <string>

#include "velkor/record/recording.hpp"
#include "velkor/sim/dock.hpp"

namespace velkor::sim {

// Nothing, with the reason in *error, when a recorded report is longer than 64 bytes.
std::optional<ReplayScript> ReplayScriptOf(const record::Recording& recording,
                                           ReplayScript::Pace pace, std::string* error);

}  // namespace velkor::sim
