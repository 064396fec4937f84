// The live line's way of drawing on a Windows console: escape sequences where the console
// takes virtual terminal processing (turned on when it is off), a carriage return and spaces
// where it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "console.hpp"

namespace velkorctl {
namespace {

struct Case {
    const char* what;
    bool console;
    std::uint32_t mode;
    bool setAccepted;
    bool escapes;                        // expected
    std::optional<std::uint32_t> asked;  // the mode expected to be set, if any
};

TEST(ConsoleTest, EscapesWhereTheConsoleTakesThem) {
    // 0x0004 is ENABLE_VIRTUAL_TERMINAL_PROCESSING; 0x0003 the usual output modes.
    const Case cases[] = {
        {"no console (file, pipe)", false, 0, false, true, std::nullopt},
        {"console with processing on", true, 0x0007, false, true, std::nullopt},
        {"console that turns it on", true, 0x0003, true, true, 0x0007},
        {"console that refuses it", true, 0x0003, false, false, 0x0007},
    };
    for (const Case& c : cases) {
        std::optional<std::uint32_t> asked;
        const ConsoleModeApi api{[&](std::uint32_t& mode) {
                                     mode = c.mode;
                                     return c.console;
                                 },
                                 [&](std::uint32_t mode) {
                                     asked = mode;
                                     return c.setAccepted;
                                 }};
        EXPECT_EQ(TurnOnEscapes(api), c.escapes) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
    }
}

TEST(ConsoleTest, LinesWithoutEscapesArePaddedOverTheLastOne) {
    EXPECT_EQ(OverwriteLine("erasing [#  ] 10%", 20, true), "\rerasing [#  ] 10%\x1b[K");
    EXPECT_EQ(OverwriteLine("erasing [#  ] 10%", 20, false), "\rerasing [#  ] 10%   ");
    EXPECT_EQ(OverwriteLine("writing region 1 [#] 5%", 3, false), "\rwriting region 1 [#] 5%");
    EXPECT_EQ(EraseLine(4, true), "\r\x1b[K");
    EXPECT_EQ(EraseLine(4, false), "\r    \r");
}

TEST(ConsoleTest, LinesAreCutToLeaveTheLastColumnFree) {
    EXPECT_EQ(FitToColumns("dock0  [###   ] 40%", 0), "dock0  [###   ] 40%");
    EXPECT_EQ(FitToColumns("dock0  [###   ] 40%", 8), "dock0  ");
    EXPECT_EQ(FitToColumns("dock0", 6), "dock0");
    // Characters, not bytes: "\xc3\xa9" is one (é).
    EXPECT_EQ(FitToColumns("caf\xc3\xa9 bar", 6), "caf\xc3\xa9 ");
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(TerminalColumns(file), 0) << "a file has no width";
    std::fclose(file);
}

}  // namespace
}  // namespace velkorctl
