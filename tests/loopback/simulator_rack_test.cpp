// One simulator process serving a rack: every address is a card of its own (identity, settings,
// flash), all served by one thread; and a card keeps its state file whole while it keeps
// answering, the file written after the answer.
#include "cardsim/card_simulator.h"
#include "link/udp_port.h"
#include "protocol/card_link.h"
#include "protocol/settings_block.h"
#include "support/recording_notifier.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const kRack[] = {"127.41.9.1", "127.41.9.2", "127.41.9.3", "127.41.9.4"};
constexpr std::size_t kRackSize = sizeof kRack / sizeof kRack[0];
constexpr std::uint32_t kRamAddress = 0x20000000;
constexpr int kFirmwareAddress = 0x1A00C000;
constexpr int kBlock = 256;

std::wstring Wide(const std::string& text) {
    return {text.begin(), text.end()};
}

cardsim::CardSimulatorOptions RackOptions() {
    cardsim::CardSimulatorOptions options;
    options.port = 0;
    options.loadState = false;
    options.address = kRack[0];
    EXPECT_TRUE(cardsim::RackCardState(kRack[0], options.initial));
    for (std::size_t i = 1; i < kRackSize; ++i) {
        cardsim::CardSpec spec;
        spec.address = kRack[i];
        EXPECT_TRUE(cardsim::RackCardState(kRack[i], spec.initial));
        options.moreCards.push_back(std::move(spec));
    }
    return options;
}

class SimulatorRackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunningUnderWine())
            GTEST_SKIP() << kWineSocketsSkip;
        ASSERT_EQ(StartNetworking(notifier), 0);
        started = true;
        port = std::make_unique<CUdpPort>(0);
        ASSERT_EQ(port->Open(notifier, RECEIVE_TIMEOUT_MS), 0);
    }
    void TearDown() override {
        links.clear();
        port.reset();
        if (rack)
            rack->Stop();
        if (started)
            platform::StopSockets();
    }
    void StartRack(cardsim::CardSimulatorOptions options) {
        rack = std::make_unique<cardsim::CardSimulator>(std::move(options));
        std::string error;
        ASSERT_EQ(rack->Start(error), 0) << error;
        for (std::size_t i = 0; i < rack->CardCount(); ++i) {
            auto link = std::make_unique<CCardLink>(*port, &notifier, LinkTiming{0, rack->Port(i), 1, 2000});
            ASSERT_EQ(link->OpenSocket(), 0);
            ASSERT_EQ(link->LoadInterfaceTable(), 0);
            ASSERT_EQ(link->BindArpEntry(Wide(rack->Address(i)), L"02:11:22:33:44:55"), 0);
            links.push_back(std::move(link));
        }
    }

    bool started = false;
    CRecordingNotifier notifier;
    std::unique_ptr<CUdpPort> port;
    std::unique_ptr<cardsim::CardSimulator> rack;
    std::vector<std::unique_ptr<CCardLink>> links;
};

TEST_F(SimulatorRackTest, EachAddressIsACardOfItsOwnWithItsOwnIdentityAndFlash) {
    StartRack(RackOptions());
    ASSERT_EQ(rack->CardCount(), kRackSize);
    // Every card at once: its settings, then a block of its own into its firmware area.
    std::vector<int> results(kRackSize, -1);
    std::vector<SettingsBlock> settings(kRackSize);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kRackSize; ++i) {
        threads.emplace_back([&, i] {
            CCardLink& link = *links[i];
            const std::vector<std::uint8_t> block(kBlock, static_cast<std::uint8_t>(0x10 + i));
            int result = link.GetSettings(&settings[i]);
            if (result == 0)
                result = link.Unlock();
            if (result == 0)
                result = link.UploadBlock(kRamAddress, block.data(), kBlock);
            if (result == 0)
                result = link.PrepareSectors(6, 6);
            if (result == 0)
                result = link.CopyRamToFlash(kFirmwareAddress, kBlock);
            results[i] = result;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(notifier.Boxes().empty());

    std::vector<std::string> serials, macs;
    for (std::size_t i = 0; i < kRackSize; ++i) {
        SCOPED_TRACE(kRack[i]);
        EXPECT_EQ(results[i], 0);
        const std::string serial = SerialText(settings[i]);
        EXPECT_EQ(serial, "VX418-041009-00" + std::to_string(i + 1));
        EXPECT_EQ(FormatAddressField(settings[i].dwIpAddress), Wide(kRack[i]));
        const auto* mac = settings[i].abMacAddress;
        EXPECT_EQ(mac[0], 0x02) << "a locally administered unicast MAC";
        EXPECT_EQ(std::vector<int>(mac + 2, mac + 6),
                  (std::vector<int>{127, 41, 9, static_cast<int>(i + 1)}));
        // What each card's flash holds is what was written to that card alone.
        std::vector<std::uint8_t> flash;
        ASSERT_TRUE(rack->ReadMemory(i, kFirmwareAddress, kBlock, flash));
        EXPECT_EQ(flash, std::vector<std::uint8_t>(kBlock, static_cast<std::uint8_t>(0x10 + i)));
        ASSERT_TRUE(rack->ReadMemory(i, kFirmwareAddress + kBlock, kBlock, flash));
        EXPECT_EQ(flash, std::vector<std::uint8_t>(kBlock, 0xFF));
    }
}

TEST_F(SimulatorRackTest, StateFileIsWrittenWholeAfterTheAnswerWhileTheCardRuns) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("cardsim_rack_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string first = (dir / "first.state").string();
    const std::string second = (dir / "second.state").string();
    cardsim::CardSimulatorOptions options = RackOptions();
    options.stateFile = first;
    options.moreCards.resize(1);
    options.moreCards[0].stateFile = second;
    StartRack(std::move(options));

    // Card 1 stores a new serial many times over; each save replaces the file in one step, so
    // every read of it, however it falls between the saves, is a whole state.
    SettingsBlock block{};
    ASSERT_EQ(links[1]->GetSettings(&block), 0);
    std::string last;
    for (int round = 0; round < 20; ++round) {
        last = "VX418-RACK-" + std::to_string(round);
        ASSERT_TRUE(StoreSerial(block, last));
        ASSERT_EQ(links[1]->SaveSettings(&block), 0);
        cardsim::CardState state;
        std::string error;
        if (cardsim::StateFileExists(second)) {
            EXPECT_TRUE(cardsim::LoadStateFile(second, state, error)) << error;
        }
    }
    // The last change reaches the file while the card still runs, without a stop.
    std::string stored;
    for (int wait = 0; wait < 500 && stored != last; ++wait) {
        cardsim::CardState state;
        std::string error;
        if (cardsim::StateFileExists(second)) {
            ASSERT_TRUE(cardsim::LoadStateFile(second, state, error)) << error;
            SettingsBlock saved{};
            std::memcpy(&saved, state.settings.data(), sizeof saved);
            stored = SerialText(saved);
        }
        if (stored != last)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(stored, last);
    // Card 0 was not changed: it has no file until the simulator stops, and then its own.
    EXPECT_FALSE(cardsim::StateFileExists(first));
    rack->Stop();
    cardsim::CardState firstState;
    std::string error;
    ASSERT_TRUE(cardsim::LoadStateFile(first, firstState, error)) << error;
    SettingsBlock firstSettings{};
    std::memcpy(&firstSettings, firstState.settings.data(), sizeof firstSettings);
    EXPECT_EQ(SerialText(firstSettings), "VX418-041009-001");
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().extension(), ".state") << "no temporary file is left: " << entry.path();
    std::filesystem::remove_all(dir);
}

} // namespace
