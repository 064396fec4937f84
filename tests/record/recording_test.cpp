/*
 * Checks the JSON form of a recording in both directions and the pairing of requests with answers.
 * One sample recording feeds the tests: it is written with ToJson and read back with FromJson,
 * grouped by ExchangesOf, or damaged in one place to see FromJson refuse it. The tests refer to
 * the sample's events by index and by exact text, so a change to the sample has to be carried into
 * them.
 */
#include "velkor/record/recording.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velkor::record::Event;
using velkor::record::FromJson;
using velkor::record::Recording;

// Holds each kind of event and the statuses ok, timeout and error. The indexes matter below: 1 is
// the completed write, 3 the timed-out read, 4 the phase, 5 the failed write and 6 the close.
Recording Sample() {
    Recording r;
    r.program = {"velkorctl", "1.4.0", {"update", "--fast"}};
    r.recorded_at = "2026-12-18T10:31:02Z";
    // The quote inside the serial number is there to make the writer escape it and the reader undo
    // that.
    r.dock = {"/dev/hidraw3", 0x10c4, 0x87e1, "VK\"0001", false, "1-4.2", "real"};
    r.events = {
        {Event::Kind::Open, 5, Event::Status::Ok, {}, {}},
        {Event::Kind::Write, 10, Event::Status::Ok, {0x03, 0x16, 0x80}, {}},
        {Event::Kind::Read, 20, Event::Status::Ok, {0x03, 0x16, 0xff}, {}},
        {Event::Kind::Read, 3000020, Event::Status::Timeout, {}, {}},
        {Event::Kind::Phase, 3000030, Event::Status::Ok, {}, "Updating region1..."},
        {Event::Kind::Write, 3000040, Event::Status::Error, {0x03, 0x10}, {}},
        {Event::Kind::Close, 3000050, Event::Status::Ok, {}, {}},
    };
    return r;
}

TEST(RecordingFile, TheDocumentedFieldsAreWrittenAndReadBack) {
    const std::string text = velkor::record::ToJson(Sample());
    // Field names and texts as the format's documentation gives them.
    for (const char* piece :
         {"\"format\": \"velkor-recording\"", "\"version\": 1", "\"vendor_id\": \"10c4\"",
          "\"product_id\": \"87e1\"", "\"serial_number\": \"VK\\\"0001\"",
          "{\"t_us\":10,\"kind\":\"write\",\"status\":\"ok\",\"report\":\"031680\"}",
          "{\"t_us\":3000020,\"kind\":\"read\",\"status\":\"timeout\"}",
          "{\"t_us\":3000030,\"kind\":\"phase\",\"text\":\"Updating region1...\"}",
          "{\"t_us\":3000050,\"kind\":\"close\"}"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;

    std::string error;
    const auto back = FromJson(text, &error);
    // The later lines dereference the result, so the test has to stop here when parsing failed.
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->program.command, (std::vector<std::string>{"update", "--fast"}));
    EXPECT_EQ(back->dock.serial_number, "VK\"0001");
    EXPECT_EQ(back->dock.product_id, 0x87e1);
    ASSERT_EQ(back->events.size(), 7u);
    EXPECT_EQ(back->events[2].report, (std::vector<std::uint8_t>{0x03, 0x16, 0xff}));
    EXPECT_EQ(back->events[3].status, Event::Status::Timeout);
    EXPECT_EQ(back->events[5].status, Event::Status::Error);
    EXPECT_EQ(back->events[4].text, "Updating region1...");
}

TEST(RecordingFile, ExchangesPairEachRequestWithTheReportsReadAfterIt) {
    auto r = Sample();
    // Adds a request that timed out and then the same bytes sent again with success, after the
    // sample's own events.
    r.events.push_back({Event::Kind::Write, 3000060, Event::Status::Timeout, {0x03, 0x11}, {}});
    r.events.push_back({Event::Kind::Write, 3000070, Event::Status::Ok, {0x03, 0x11}, {}});
    const auto x = velkor::record::ExchangesOf(r);
    // The writes that did not complete (0x10 failed, the first 0x11 timed out) never reached
    // the dock; the retry of 0x11 did.
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[0].request, (std::vector<std::uint8_t>{0x03, 0x16, 0x80}));
    ASSERT_EQ(x[0].answers.size(), 1u);  // the time-out delivers nothing
    // The answer keeps its own time, 20 us, while the exchange carries the time of its write, as
    // the second one shows with 3000070.
    EXPECT_EQ(x[0].answers[0].t_us, 20);
    EXPECT_EQ(x[1].request, (std::vector<std::uint8_t>{0x03, 0x11}));
    EXPECT_EQ(x[1].t_us, 3000070);
    EXPECT_TRUE(x[1].answers.empty());
}

TEST(RecordingFile, WhatIsNotARecordingIsRefusedWithItsReason) {
    const std::string good = velkor::record::ToJson(Sample());
    // Swaps the first occurrence in a valid text. If the writer's format changes and the piece is
    // not found, replace throws std::out_of_range, so a case cannot quietly test the undamaged
    // text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Each text has one defect. Odd length and non-hex digits are separate cases for a report, and
    // event numbers in the reasons count from 0.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "not JSON"},
        {"[1,2]", "not a recording"},
        {replaced("velkor-recording", "other"), "not a recording"},
        {replaced("\"version\": 1", "\"version\": 2"), "version 2 is not supported"},
        {replaced("\"report\":\"031680\"", "\"report\":\"03168\""), "event 1: the report"},
        {replaced("\"report\":\"031680\"", "\"report\":\"0316zz\""), "event 1: the report"},
        {replaced("\"kind\":\"close\"", "\"kind\":\"reset\""), "event 6: unknown kind"},
        {replaced("\"status\":\"timeout\"", "\"status\":\"late\""), "event 3: unknown status"},
        {replaced("\"t_us\":5,", "\"t_us\":\"5\","), "event 0: the field \"t_us\" has the wrong"},
        {replaced("\"vendor_id\": \"10c4\"", "\"vendor_id\": \"10c4a\""), "dock: vendor_id"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(FromJson(c.text, &error)) << c.text;
        // The reason needs to be just a part of the message, so wording around it may change.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
