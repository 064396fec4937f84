#pragma once
// The station's page, its style and its script, built into the program (no file from outside).
namespace velkor::station {
extern const char kPageHtml[];
extern const char kPageCss[];
extern const char kPageJs[];
}  // namespace velkor::station
