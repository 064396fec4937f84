#pragma once
// The Prometheus text exposition format (version 0.0.4), written by hand: Debian's C++ client
// (prometheus-cpp) is built for Linux only, brings a web server of its own, and the Windows
// build would have to compile it from source; the format itself is a few lines of text.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velkor::station {

class MetricsText {
public:
    using Labels = std::vector<std::pair<std::string, std::string>>;
    // "# HELP" and "# TYPE" lines of a family; type is counter, gauge or histogram.
    void Family(const std::string& name, const std::string& type, const std::string& help);
    void Sample(const std::string& name, const Labels& labels, double value);
    // A histogram's _bucket lines (cumulative counts at or under each bound, then +Inf),
    // _sum and _count.
    void Histogram(const std::string& name, const std::vector<double>& bounds,
                   const std::vector<std::uint64_t>& cumulative, double sum, std::uint64_t count);
    const std::string& Text() const { return text_; }

    // A label value with \, " and new lines escaped; a number as the format writes it.
    static std::string EscapeLabel(const std::string& value);
    static std::string Number(double value);

private:
    std::string text_;
};

}  // namespace velkor::station
