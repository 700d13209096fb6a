// The simulator's seeded network faults and the readers that tell a return code, or a block's data
// line, from a line that stands in its place after a loss: pure tables, no sockets.
#include "cardsim/card_model.h"
#include "cardsim/card_scenario.h"
#include "cardsim/link_faults.h"
#include "protocol/reply_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int> Fates(const cardsim::PathFaults& faults, std::uint64_t seed, std::uint64_t card, int n) {
    cardsim::PathDice dice(faults, cardsim::DEFAULT_REORDER_MS, seed, card, true);
    std::vector<int> fates;
    for (int i = 0; i < n; ++i) {
        const cardsim::DatagramFate fate = dice.Next();
        fates.push_back(fate.copies * 100000 + fate.delayMs);
    }
    return fates;
}

TEST(LossyPath, TheSameSeedGivesTheSameFatesAndRatesComeOutAsAsked) {
    cardsim::PathFaults faults;
    faults.loss = 0.1;
    faults.duplicate = 0.05;
    faults.reorder = 0.05;
    faults.delayMs = 3;
    faults.jitterMs = 4;
    EXPECT_EQ(Fates(faults, 42, 0, 2000), Fates(faults, 42, 0, 2000));
    EXPECT_NE(Fates(faults, 42, 0, 2000), Fates(faults, 43, 0, 2000));
    EXPECT_NE(Fates(faults, 42, 0, 2000), Fates(faults, 42, 1, 2000)) << "each card has its own path";

    cardsim::PathDice dice(faults, cardsim::DEFAULT_REORDER_MS, 42, 0, true);
    int lost = 0, twice = 0;
    for (int i = 0; i < 20000; ++i) {
        const cardsim::DatagramFate fate = dice.Next();
        lost += fate.copies == 0;
        twice += fate.copies == 2;
        if (fate.copies > 0) {
            EXPECT_GE(fate.delayMs, 3);
            EXPECT_LE(fate.delayMs, 3 + 4 + cardsim::DEFAULT_REORDER_MS);
        }
    }
    EXPECT_NEAR(lost / 20000.0, 0.1, 0.01);
    EXPECT_NEAR(twice / 20000.0, 0.05 * 0.9, 0.01);
    EXPECT_EQ(dice.Lost(), static_cast<std::uint64_t>(lost));

    // A path without faults never touches a datagram.
    cardsim::PathDice none({}, cardsim::DEFAULT_REORDER_MS, 42, 0, true);
    EXPECT_FALSE(none.Active());
}

TEST(LossyPath, LoseRulesTakeTheChosenDatagramBeforeTheCardSeesIt) {
    cardsim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(cardsim::ParseScenario("lose cmd=data n=2\nlose cmd=J\n", scenario, error)) << error;
    cardsim::CardModel model;
    model.SetScenario(scenario);
    EXPECT_TRUE(model.Handle("J\r\n").empty()); // lost: no answer, nothing done
    EXPECT_EQ(model.Handle("J\r\n").size(), 2u);
    ASSERT_EQ(model.Handle("U 79382\r\n").size(), 1u);
    ASSERT_EQ(model.Handle("W 536870912 8\r\n").size(), 1u);
    // Eight bytes in two data lines of four; the second never arrives, so the sum draws RESEND.
    EXPECT_TRUE(model.Handle("$86)C9```\r\n").empty());
    EXPECT_TRUE(model.Handle("$86)C9```\r\n").empty());
    const auto answer = model.Handle("788\r\n");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].bytes, "RESEND\r\n");
}

TEST(CodeLine, AValueOrDataLineWhereACodeShouldStandIsALostLine) {
    const struct {
        const char* line;
        CodeLine kind;
    } rows[] = {
        {"0\r\n", CodeLine::Code},
        {"19\r\n", CodeLine::Code},
        {"9\r\x1b[31mX", CodeLine::Code},      // a code, then what the card sent after it
        {"4026653232\r\n", CodeLine::Foreign}, // the part id
        {"4294967295\r\n", CodeLine::Foreign},
        {"3.1.0\r\n", CodeLine::Foreign},
        {"2026-11-02\r\n", CodeLine::Foreign},
        {"61234\r\n", CodeLine::Foreign}, // a sum
        {"M86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C\r\n", CodeLine::Foreign},
        {"OK\r\n", CodeLine::Foreign},
        {"RESEND\r\n", CodeLine::Foreign},
        {"Synchronized\r\n", CodeLine::Foreign},
        {"BAD\r\n", CodeLine::Other},
        {"\r\n", CodeLine::Other},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ClassifyCodeLine(row.line), row.kind) << row.line;
}

// Where a block's data line should stand, its sum means a data line went astray; a data line that
// happens to be all digits (one of 11 or 13 bytes starts with a sign) stays a data line.
TEST(BlockLine, TheSumWhereADataLineShouldStandIsTakenForTheSumOnlyWhenItCannotBeThatLine) {
    const struct {
        const char* line;
        int bytes; // of the data line due
        bool early;
        long long value;
    } rows[] = {
        {"61234\r\n", 45, true, 61234},
        {"0\r\n", 17, true, 0},
        {" +9\r\n", 45, true, 9},
        {"M86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C\r\n", 45, false, 0},
        {"+1234567890123456\r\n", 11, false, 0},                      // the 11-byte data line due here
        {"+1234567890123456\r\n", 45, true, 1234567890123456},        // no 45-byte line
        {"-1234567890123456789\r\n", 13, true, -1234567890123456789}, // too long for 13 bytes
        {"1234567890123456789012345\r\n", 17, false, 0},              // beyond the 64-bit range: no sum
        {"61234", 45, false, 0},                                      // no line end: no sum
        {"OK\r\n", 45, false, 0},
        {"\r\n", 45, false, 0},
    };
    for (const auto& row : rows) {
        long long value = -7;
        EXPECT_EQ(IsEarlyChecksumLine(row.line, row.bytes, value), row.early) << row.line;
        EXPECT_EQ(value, row.early ? row.value : -7) << row.line;
    }
}

} // namespace
