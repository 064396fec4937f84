/*
 * Finds and rewrites single entries in INI text held in memory; no file is touched here. The text
 * is cut into lines of byte offsets, a section becomes a range of line indexes, and the key lines
 * in that range are matched by name. A lookup returns a copy of the value, while a write splices
 * the new value in and carries every other byte over unchanged, so comments, order and spacing
 * survive. Names match without regard to ASCII case, and the first matching section and key win.
 */
#include "velkor/settings/profile.hpp"

#include <vector>

namespace velkor {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only ASCII letters are folded, whatever the locale, so the bytes of UTF-8 names have to match
// exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Offsets into the whole text rather than views, so that a write can splice at them. next equals
// end only for a last line without a line end.
struct Line {
    std::size_t begin = 0;  // first byte
    std::size_t end = 0;    // end of the content (before the line end)
    std::size_t next = 0;   // start of the next line
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    // A UTF-8 byte-order mark is not part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        pos = 3;
    // Text that ends with a line end yields no extra empty line, and empty text yields no lines at
    // all.
    while (pos < text.size()) {
        Line l;
        l.begin = pos;
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            l.end = text.size();
            l.next = text.size();
        } else {
            // The test nl > pos keeps an empty line from looking at the byte before it. For
            // "a=1\r\n" at offset 0, nl is 4, end is 3 and next is 5.
            l.end = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
            l.next = nl + 1;
        }
        lines.push_back(l);
        pos = l.next;
    }
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionName(std::string_view content) {
    content = Trim(content);
    if (content.empty() || content.front() != '[')
        return std::nullopt;
    // The last bracket closes the name, so "[a]b] x" names "a]b" and what follows is ignored. The
    // first byte is '[', so close is at least 1 and the length below cannot wrap.
    const auto close = content.rfind(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(content.substr(1, close - 1));
}

struct KeyLine {
    std::string_view name;
    std::size_t valueBegin = 0;  // in the whole text, just after '='
};

// Trimming serves only to test the first character. The '=' is searched in the untrimmed content
// so that its position can be turned into an offset in the whole text: "ab=5" on a line that
// begins at 10 gives valueBegin 13.
std::optional<KeyLine> KeyOf(std::string_view text, const Line& l) {
    const std::string_view content = text.substr(l.begin, l.end - l.begin);
    const std::string_view trimmed = Trim(content);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[')
        return std::nullopt;
    const auto eq = content.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{Trim(content.substr(0, eq)), l.begin + eq + 1};
}

// Where a section's lines are: index of its header line and one past its last line.
struct SectionSpan {
    std::size_t header = 0;
    std::size_t end = 0;
};

// Entries above the first header belong to no section, and a later section of the same name is not
// looked at.
std::optional<SectionSpan> FindSection(std::string_view text, const std::vector<Line>& lines,
                                       std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (!name || !SameName(*name, section))
            continue;
        std::size_t j = i + 1;
        while (j < lines.size() &&
               !SectionName(text.substr(lines[j].begin, lines[j].end - lines[j].begin)))
            ++j;
        return SectionSpan{i, j};
    }
    return std::nullopt;
}

// The first line end in the text sets the style for added lines; text without one gets "\n".
std::string_view LineEndOf(std::string_view text) {
    const auto nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r')
        return "\r\n";
    return "\n";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key) {
    const auto lines = SplitLines(text);
    const auto span = FindSection(text, lines, Trim(section));
    if (!span)
        return std::nullopt;
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
        const auto k = KeyOf(text, lines[i]);
        if (!k || !SameName(k->name, Trim(key)))
            continue;
        std::string_view value = Trim(text.substr(k->valueBegin, lines[i].end - k->valueBegin));
        // One matching pair of quotes comes off after trimming, so blanks inside the quotes are
        // kept. The size test stops a lone quote from counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value.substr(0, kProfileValueMax));
    }
    return std::nullopt;
}

// Has three outcomes: the value of an existing key is replaced, a new key is added to an existing
// section, or a new section is appended at the end. Section, key and value are inserted as given,
// without quoting.
std::string ProfileWrite(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value) {
    const auto lines = SplitLines(text);
    const std::string_view eol = LineEndOf(text);
    const auto span = FindSection(text, lines, Trim(section));
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    if (span) {
        // Starting at the header lets a section without entries take its first key directly below
        // it.
        std::size_t lastKey = span->header;
        for (std::size_t i = span->header + 1; i < span->end; ++i) {
            const auto k = KeyOf(text, lines[i]);
            if (!k)
                continue;
            lastKey = i;
            if (SameName(k->name, Trim(key))) {
                // Everything from just after '=' to the end of the content is replaced, including
                // blanks and quotes; the line's own line end stays.
                out.append(text.substr(0, k->valueBegin));
                out.append(value);
                out.append(text.substr(lines[i].end));
                return out;
            }
        }
        // After the section's last entry (or its header).
        const Line& after = lines[lastKey];
        out.append(text.substr(0, after.next));
        if (after.next == after.end)  // the text ended without a line end
            out.append(eol);
        out.append(key).append("=").append(value).append(eol);
        out.append(text.substr(after.next));
        return out;
    }
    out.append(text);
    // The new header must start on a line of its own, but empty text gets no leading line end.
    if (!out.empty() && out.back() != '\n')
        out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    return out;
}

// The whole text must be a number, since blanks are not skipped. A sign goes with decimal only:
// "-0x10" fails at the 'x'.
std::optional<std::int32_t> ParseProfileInteger(std::string_view text) {
    std::string_view hex;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        hex = text.substr(2);
    else if (!text.empty() && text[0] == '$')
        hex = text.substr(1);
    // A non-null pointer records that a prefix was seen, which an empty view alone could not tell.
    // So "$" is rejected here instead of being tried as decimal.
    if (hex.data() != nullptr) {
        if (hex.empty())
            return std::nullopt;
        std::uint64_t v = 0;
        for (char c : hex) {
            const int d = HexDigit(c);
            if (d < 0)
                return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
            if (v > 0xFFFFFFFFu)
                return std::nullopt;
        }
        // All 32 bits are accepted and reread as signed, so "0xFFFFFFFF" gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
        // Checking after each digit keeps the 64-bit sum from overflowing. The limit is one above
        // the largest positive value so that "-2147483648" passes; without the minus sign the same
        // digits are refused below.
        if (v > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

}  // namespace velkor
