// The rack window's saved results and vx418ctl --json --cards over the same cards and image: the
// two documents have the same members in the same order, the run's and each card's alike, so a
// script reads either the same way.
#include "app/rack_window.h"
#include "cardsim/card_simulator.h"
#include "cli/cli_run.h"
#include "commands/exit_codes.h"
#include "dialog/fake_rack.h"
#include "link/text.h"
#include "support/firmware_image.h"
#include "support/wine.h"

// After the window layer's headers: on Windows it brings the system's, whose macros rename MessageBox.
#include "cli/ctl_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fault = cardsim::fault;

// The member paths of a JSON text in the order they first appear ("cards[].card.ip"); an array's
// elements share one path. Enough of JSON for the documents here; a malformed text fails the test.
class KeyPaths {
public:
    static std::vector<std::string> Of(const std::string& json) {
        KeyPaths walker(json);
        walker.Value("");
        walker.Space();
        EXPECT_EQ(walker.m_at, json.size()) << "text after the document: " << json.substr(walker.m_at);
        return walker.m_paths;
    }

private:
    explicit KeyPaths(const std::string& json) : m_json(json) {}
    void Space() {
        while (m_at < m_json.size() && std::isspace(static_cast<unsigned char>(m_json[m_at])))
            ++m_at;
    }
    bool Take(char ch) {
        Space();
        if (m_at < m_json.size() && m_json[m_at] == ch) {
            ++m_at;
            return true;
        }
        return false;
    }
    std::string String() {
        EXPECT_TRUE(Take('"')) << "a string at " << m_at;
        std::string text;
        while (m_at < m_json.size() && m_json[m_at] != '"') {
            if (m_json[m_at] == '\\')
                text += m_json[m_at++];
            text += m_json[m_at++];
        }
        ++m_at;
        return text;
    }
    void Value(const std::string& path) {
        Space();
        if (m_at >= m_json.size()) {
            ADD_FAILURE() << "the text ends where a value should be";
            return;
        }
        if (Take('{')) {
            if (Take('}'))
                return;
            do {
                const std::string key = (path.empty() ? "" : path + ".") + String();
                if (std::find(m_paths.begin(), m_paths.end(), key) == m_paths.end())
                    m_paths.push_back(key);
                EXPECT_TRUE(Take(':'));
                Value(key);
            } while (Take(','));
            EXPECT_TRUE(Take('}')) << "an object's end at " << m_at;
        } else if (Take('[')) {
            if (Take(']'))
                return;
            do
                Value(path + "[]");
            while (Take(','));
            EXPECT_TRUE(Take(']')) << "an array's end at " << m_at;
        } else if (m_json[m_at] == '"') {
            String();
        } else {
            while (m_at < m_json.size() && std::string(",]} \n").find(m_json[m_at]) == std::string::npos)
                ++m_at;
        }
    }

    const std::string& m_json;
    std::size_t m_at = 0;
    std::vector<std::string> m_paths;
};

// The text of the card object at index i of the document's "cards" (found by its "card" member).
std::string CardObject(const std::string& json, const std::string& ip) {
    const std::size_t card = json.find("\"card\":{\"ip\":\"" + ip + "\"");
    if (card == std::string::npos)
        return {};
    const std::size_t start = json.rfind("{\"command\"", card);
    int depth = 0;
    for (std::size_t i = start; i < json.size(); ++i) {
        depth += json[i] == '{' ? 1 : json[i] == '}' ? -1 : 0;
        if (depth == 0)
            return json.substr(start, i + 1 - start);
    }
    return {};
}

class ResultsShapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunningUnderWine())
            GTEST_SKIP() << kWineSocketsSkip;
        // A good card and a silent one, on one port.
        for (std::size_t i = 0; i < 2; ++i) {
            cardsim::CardSimulatorOptions options;
            options.address = Ip(i);
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            ASSERT_EQ(card->Start(error), 0) << error;
            cards.push_back(std::move(card));
        }
        cardsFile = WriteTestFile("cards.csv", "mac,ip\n02:11:22:33:44:50," + Ip(0) + "\n02:11:22:33:44:51," +
                                                   Ip(1) + "\n");
        firmware = WriteTestFile("fw.bin", MakeFirmwareImage(3000, "4.2.0", "2026-12-01"));
    }
    void TearDown() override {
        for (auto& card : cards)
            card->Stop();
    }
    static std::string Ip(std::size_t i) { return "127.41.8." + std::to_string(40 + i); }
    void Silence() { cards[1]->SetScenario({{fault::Drop("?", 1)}}); }

    std::string CtlJson(const std::vector<std::string>& command) {
        Silence();
        std::vector<std::string> args = {
            "--cards",      cardsFile, "--json",      "--yes",
            "--local-port", "0",       "--card-port", std::to_string(cards[0]->Port()),
            "--retries",    "0"};
        args.insert(args.begin(), command.begin(), command.end());
        const CtlResult result = RunCtl(args);
        EXPECT_EQ(result.exitCode, 9) << result.err; // the silent card failed
        return result.out;
    }
    std::string RackJson(RackAction action) {
        Silence();
        FakeRack window;
        RackSettings settings;
        settings.timing.localPort = 0;
        settings.timing.cardPort = cards[0]->Port();
        settings.timing.pauseMs = 1;
        settings.timing.timeoutMs = kFastTimeoutMs; // vx418ctl's in these tests, roomy for a loaded machine
        settings.retries = 0; // the silent card's one silence fails it, as in vx418ctl's run
        CRackWindow rack(window, settings);
        rack.OnInit();
        EXPECT_TRUE(rack.LoadCards(Widen(cardsFile)));
        if (action == RackAction::UpdateFirmware)
            window.files.push_back(Widen(firmware));
        rack.OnAction(RackAction::SelectAll);
        rack.OnAction(action);
        EXPECT_TRUE(window.ServeUntil([&] { return !rack.Running(); }));
        const std::string results = WriteTestFile("results.csv", "");
        window.files.push_back(Widen(results));
        rack.OnAction(RackAction::SaveResults);
        for (const auto& box : window.boxes) // no box per card: each says its own in the results
            ADD_FAILURE() << "a box: " << Narrow(box.caption) << ": " << Narrow(box.text);
        return ReadWholeFile(results.substr(0, results.size() - 4) + ".json");
    }

    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    std::string cardsFile, firmware;
};

TEST_F(ResultsShapeTest, TheRackWindowsResultsHaveTheMembersOfVx418ctls) {
    struct Row {
        std::vector<std::string> command;
        RackAction action;
    };
    const Row rows[] = {{{"info"}, RackAction::Read},
                        {{"update-firmware", firmware}, RackAction::UpdateFirmware}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command[0]);
        const std::string ctl = CtlJson(row.command);
        const std::string rack = RackJson(row.action);
        EXPECT_EQ(KeyPaths::Of(rack), KeyPaths::Of(ctl)) << "rack: " << rack << "\nvx418ctl: " << ctl;
        // Each card on its own, the good one and the silent one, with the same result.
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string ctlCard = CardObject(ctl, Ip(i));
            const std::string rackCard = CardObject(rack, Ip(i));
            ASSERT_FALSE(ctlCard.empty()) << ctl;
            ASSERT_FALSE(rackCard.empty()) << rack;
            EXPECT_EQ(KeyPaths::Of(rackCard), KeyPaths::Of(ctlCard)) << rackCard << "\n" << ctlCard;
            const std::string result = i == 0 ? "\"exit_code\":0,\"result\":\"success\""
                                              : "\"exit_code\":3,\"result\":\"no answer\"";
            EXPECT_NE(ctlCard.find(result), std::string::npos) << ctlCard;
            EXPECT_NE(rackCard.find(result), std::string::npos) << rackCard;
        }
        EXPECT_EQ(rack.rfind("{\"command\":\"" + row.command[0] + "\",\"exit_code\":9,", 0), 0u) << rack;
    }
}

} // namespace
