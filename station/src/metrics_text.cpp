/*
 * Builds one metrics text by appending to a single string in call order, never clearing it. A
 * family's header has to be written before its samples; nothing here checks that. Histograms go
 * out as ordinary samples, and each sample escapes its label values and formats its number.
 */
#include "velkor/station/metrics_text.hpp"

#include <cmath>
#include <cstdio>

namespace velkor::station {

void MetricsText::Family(const std::string& name, const std::string& type,
                         const std::string& help) {
    // HELP text escapes only \ and new lines.
    std::string h;
    for (char c : help) {
        if (c == '\\')
            h += "\\\\";
        else if (c == '\n')
            h += "\\n";
        else
            h += c;
    }
    text_ += "# HELP " + name + " " + h + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::Sample(const std::string& name, const Labels& labels, double value) {
    text_ += name;
    if (!labels.empty()) {
        text_ += '{';
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i > 0)
                text_ += ',';
            text_ += labels[i].first + "=\"" + EscapeLabel(labels[i].second) + '"';
        }
        text_ += '}';
    }
    text_ += ' ' + Number(value) + '\n';
}

// Nothing is summed here: counts 2 and 5 at bounds 1 and 2.5, with count 6, give le="1" 2,
// le="2.5" 5 and le="+Inf" 6.
void MetricsText::Histogram(const std::string& name, const std::vector<double>& bounds,
                            const std::vector<std::uint64_t>& cumulative, double sum,
                            std::uint64_t count) {
    // Stops at the shorter vector, so a missing count drops its bucket.
    for (std::size_t i = 0; i < bounds.size() && i < cumulative.size(); ++i)
        Sample(name + "_bucket", {{"le", Number(bounds[i])}}, static_cast<double>(cumulative[i]));
    Sample(name + "_bucket", {{"le", "+Inf"}}, static_cast<double>(count));
    Sample(name + "_sum", {}, sum);
    Sample(name + "_count", {}, static_cast<double>(count));
}

std::string MetricsText::EscapeLabel(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string MetricsText::Number(double value) {
    // Handled first because printf spells these values differently.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // Whole numbers print without point or exponent; the limit keeps them within the buffer.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", value);
        return buf;
    }
    char buf[32];
    // 17 significant digits parse back to the same double, though 0.1 prints as
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}

}  // namespace velkor::station
