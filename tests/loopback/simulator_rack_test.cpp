// One simulator process serving a rack: every address is a card of its own (identity, settings,
// flash), all served by one thread; and a card keeps its state file whole while it keeps
// answering, the file written after the answer.
#include "cardsim/card_simulator.h"
#include "link/udp_port.h"
#include "protocol/card_link.h"
#include "protocol/settings_block.h"
#include "support/shared_port_fixture.h"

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

#if defined(VX418_CARDSIM_PATH) && !defined(_WIN32)
#include "cardsim/udp_peer.h"

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#endif

namespace {

// Runs a simulator with several loopback cards inside the test and talks to it through card links;
// on POSIX builds it also starts the simulator program as a child process. RackOptions describes
// the cards, StartRack starts them and adds one link per card in the same order, so index i means
// the same card in kRack, in the links and in the rack's own calls. The tests change cards over
// UDP, then check the result in the rack's memory or in the state files.
const char* const kRack[] = {"127.41.9.1", "127.41.9.2", "127.41.9.3", "127.41.9.4"};
constexpr std::size_t kRackSize = sizeof kRack / sizeof kRack[0];
constexpr std::uint32_t kRamAddress = 0x20000000;
constexpr int kFirmwareAddress = 0x1A00C000;
constexpr int kBlock = 256;

std::wstring Wide(const std::string& text) {
    return {text.begin(), text.end()};
}

// Card 0 is described by the options' own fields and the others by moreCards, so card i sits at
// moreCards[i - 1]. Port 0 lets the system choose a free port, so the real one is known only after
// the start.
cardsim::CardSimulatorOptions RackOptions() {
    cardsim::CardSimulatorOptions options;
    options.port = 0;
    options.loadState = false;
    options.address = kRack[0];
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(cardsim::RackCardState(kRack[0], options.initial));
    for (std::size_t i = 1; i < kRackSize; ++i) {
        cardsim::CardSpec spec;
        spec.address = kRack[i];
        EXPECT_TRUE(cardsim::RackCardState(kRack[i], spec.initial));
        options.moreCards.push_back(std::move(spec));
    }
    return options;
}

class SimulatorRackTest : public SharedPortFixture {
protected:
    void StopCards() override {
        // A test that never started a rack leaves the pointer null.
        if (rack)
            rack->Stop();
    }
    void StartRack(cardsim::CardSimulatorOptions options) {
        rack = std::make_unique<cardsim::CardSimulator>(std::move(options));
        std::string error;
        ASSERT_EQ(rack->Start(error), 0) << error;
        // Ports are read here, after Start, and links are added in card order so that links[i]
        // talks to card i.
        for (std::size_t i = 0; i < rack->CardCount(); ++i)
            AddLink(rack->Address(i), rack->Port(i), 1, 2000);
    }

    std::unique_ptr<cardsim::CardSimulator> rack;
};

TEST_F(SimulatorRackTest, EachAddressIsACardOfItsOwnWithItsOwnIdentityAndFlash) {
    StartRack(RackOptions());
    ASSERT_EQ(rack->CardCount(), kRackSize);
    // Every card at once: its settings, then a block of its own into its firmware area.
    std::vector<int> results(kRackSize, -1);
    // Both vectors have their full size before the threads start, so each thread writes only its
    // own element and no lock is needed.
    std::vector<SettingsBlock> settings(kRackSize);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kRackSize; ++i) {
        // The index is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            CCardLink& link = *links[i];
            // The fill byte differs per card, 0x10 for card 0 up to 0x13 for card 3, so a block
            // that reached the wrong card would show.
            const std::vector<std::uint8_t> block(kBlock, static_cast<std::uint8_t>(0x10 + i));
            // Each step runs only if the one before returned 0, so results[i] keeps the code of
            // the first failure. The block goes to RAM first and is copied to flash from there.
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
        // Bytes 2 to 5 of the MAC repeat the IPv4 address, so card 1 ends in 127, 41, 9, 2. Byte 1
        // is not checked.
        EXPECT_EQ(std::vector<int>(mac + 2, mac + 6),
                  (std::vector<int>{127, 41, 9, static_cast<int>(i + 1)}));
        // What each card's flash holds is what was written to that card alone.
        std::vector<std::uint8_t> flash;
        ASSERT_TRUE(rack->ReadMemory(i, kFirmwareAddress, kBlock, flash));
        EXPECT_EQ(flash, std::vector<std::uint8_t>(kBlock, static_cast<std::uint8_t>(0x10 + i)));
        // The block just after the written one must still read as erased, which shows that the
        // copy stopped at kBlock bytes.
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
    // Keeps one extra card, so this rack has cards 0 and 1, each with its own file.
    options.moreCards.resize(1);
    options.moreCards[0].stateFile = second;
    StartRack(std::move(options));

    // Card 1 stores a new serial many times over; each save replaces the file in one step, so
    // every read of it, however it falls between the saves, is a whole state.
    SettingsBlock block{};
    // The block is read from the card first, so that the saves below change the serial and send
    // the other settings back as they were.
    ASSERT_EQ(links[1]->GetSettings(&block), 0);
    std::string last;
    for (int round = 0; round < 20; ++round) {
        last = "VX418-RACK-" + std::to_string(round);
        ASSERT_TRUE(StoreSerial(block, last));
        ASSERT_EQ(links[1]->SaveSettings(&block), 0);
        cardsim::CardState state;
        std::string error;
        // The answer may arrive before the first write, so in early rounds the file may not exist
        // yet.
        if (cardsim::StateFileExists(second)) {
            EXPECT_TRUE(cardsim::LoadStateFile(second, state, error)) << error;
        }
    }
    // The last change reaches the file while the card still runs, without a stop.
    std::string stored;
    // Polls at most 500 times with 10 ms pauses, about five seconds, and ends as soon as the file
    // holds "VX418-RACK-19".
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
    // Still the default serial, so the saves to card 1 did not touch card 0.
    EXPECT_EQ(SerialText(firstSettings), "VX418-041009-001");
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().extension(), ".state") << "no temporary file is left: " << entry.path();
    std::filesystem::remove_all(dir);
}

#if defined(VX418_CARDSIM_PATH) && !defined(_WIN32)
// A program started by the test, stopped with SIGTERM on every path.
struct Child {
    pid_t pid = -1;
    int Stop() {
        int status = -1;
        // Only a positive pid is signalled: kill with 0 would reach the test's own process group,
        // and with -1 every process it may signal. Waiting reaps the child and ensures it has
        // ended before its files are read.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
        }
        // Makes a second call, such as the destructor's after an explicit Stop, do nothing and
        // return -1.
        pid = -1;
        return status;
    }
    ~Child() { Stop(); }
};

// The program: one card of a range starts from its own state file, the next from its own
// defaults (nothing of the first card's file), and each gets its own file at the stop.
TEST(SimulatorRackProgram, EachCardStartsFromItsOwnStateFileOrItsOwnDefaults) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("cardsim_rack_program_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "127.41.9.5.state") << "firmware-version 7.7.7\n";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // Built before the fork, leaving the child only the redirection and the exec.
    const std::string stateDir = dir.string();
    Child child{::fork()};
    if (child.pid == 0) {
        ::dup2(out[1], 1);
        ::execl(VX418_CARDSIM_PATH, VX418_CARDSIM_PATH, "--addresses", "127.41.9.5-127.41.9.6", "--port", "0",
                "--state-dir", stateDir.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; it ends the child without running destructors or the
        // remaining tests.
        std::_Exit(127);
    }
    ::close(out[1]);
    // The parent's own write end is closed by now, so if the child dies early fgets sees the end
    // of the pipe instead of waiting forever.
    const std::unique_ptr<FILE, int (*)(FILE*)> lines(::fdopen(out[0], "r"), &std::fclose);
    std::vector<cardsim::UdpEndpoint> cards;
    char line[256];
    while (cards.size() < 2 && std::fgets(line, sizeof line, lines.get()) != nullptr) {
        unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
        if (const char* at = std::strstr(line, "listening on ");
            at != nullptr && std::sscanf(at, "listening on %u.%u.%u.%u:%u", &a, &b, &c, &d, &port) == 5)
            cards.push_back({(a << 24) | (b << 16) | (c << 8) | d, static_cast<std::uint16_t>(port)});
    }
    ASSERT_EQ(cards.size(), 2u);

    cardsim::UdpPeer host;
    std::string error;
    ASSERT_TRUE(host.Open("127.0.0.1", 0, error)) << error;
    std::vector<std::string> versions;
    for (const cardsim::UdpEndpoint& card : cards) {
        ASSERT_TRUE(host.SendTo(card, "* V\r\n", error)) << error;
        std::string code, version;
        cardsim::UdpEndpoint from;
        // The answer to this command is two datagrams, the code line and then the version.
        ASSERT_EQ(host.Receive(code, from, 2000, error), 1) << error;
        ASSERT_EQ(host.Receive(version, from, 2000, error), 1) << error;
        EXPECT_EQ(code, "0\r\n");
        versions.push_back(version);
    }
    EXPECT_EQ(versions, (std::vector<std::string>{"7.7.7\r\n", "3.1.0\r\n"}));

    const int status = child.Stop();
    // A child killed by the signal would fail WIFEXITED, so the program must handle SIGTERM and
    // exit with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    cardsim::CardState second;
    ASSERT_TRUE(cardsim::LoadStateFile((dir / "127.41.9.6.state").string(), second, error)) << error;
    SettingsBlock settings{};
    std::memcpy(&settings, second.settings.data(), sizeof settings);
    EXPECT_EQ(SerialText(settings), "VX418-041009-006");
    EXPECT_EQ(second.identity.firmwareVersion, "3.1.0");
    std::filesystem::remove_all(dir);
}
#endif

} // namespace
