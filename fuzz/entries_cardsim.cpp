/*
 * Fuzz entries for the simulated card: raw commands, state files and scenario files. The commands
 * go to a card without a scenario, whose replies must be well formed. The two parsers must either
 * give a reason for refusing the text or produce something that holds up: a state that survives
 * being written and parsed again, or a scenario that keeps replies within the limits on size and
 * delay. The entries that need a card share one model, reset for each input so that none depends
 * on an earlier one.
 */
#include "cardsim/card_model.h"
#include "cardsim/card_scenario.h"
#include "cardsim/card_state_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_entries.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr std::size_t MAX_DATAGRAM = 65507;

std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input as datagrams, one per line, each keeping its line feed.
std::vector<std::string> Datagrams(std::string_view text) {
    std::vector<std::string> datagrams;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // "J\r\nK" gives "J\r\n" and then "K": a last piece without a line feed is kept as it is.
        // The length is at least 1, so the loop always advances.
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        datagrams.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return datagrams;
}

// Compares the identity field by field, so a field added to it must be added here too, or the
// round trip in FuzzStateFile will not notice its loss.
bool SameState(const cardsim::CardState& a, const cardsim::CardState& b) {
    const cardsim::CardIdentity& x = a.identity;
    const cardsim::CardIdentity& y = b.identity;
    return x.partId == y.partId && x.bootFirst == y.bootFirst && x.bootSecond == y.bootSecond &&
           x.bootloader2 == y.bootloader2 && x.firmwareVersion == y.firmwareVersion &&
           x.firmwareDate == y.firmwareDate && x.hardwareVersion == y.hardwareVersion &&
           a.settings == b.settings && a.flash == b.flash;
}

// A session that touches every kind of command and transfer.
const char* const SESSION[] = {
    "?\r\n",
    "Synchronized\r\n",
    "J\r\n",
    "K\r\n",
    "* B\r\n",
    "U 79382\r\n",
    "W 536870912 4\r\n",
    "$86)C9&1D\r\n",
    "394\r\n",
    "R 537133056 128\r\n",
    "RESEND\r\n",
    "OK\r\n",
    "P 6 6 0\r\n",
    "E 6 6 0\r\n",
    "C 537133056 536870912 128\r\n",
    "* E 4\r\n",
    "* F\r\n",
    "* H\r\n",
    "* U\r\n",
    "* R\r\n",
};

// A fresh card for every input. Copying over one kept model reuses its memory, where
// a new model would map and clear half a megabyte on every run.
cardsim::CardModel& FreshModel() {
    static const cardsim::CardModel pristine;
    // The same object is returned each time, so another call resets the card that an earlier
    // caller still holds.
    static cardsim::CardModel model;
    model = pristine;
    return model;
}

} // namespace

int FuzzCardCommand(const std::uint8_t* data, std::size_t size) {
    cardsim::CardModel& model = FreshModel();
    for (const std::string& datagram : Datagrams(Text(data, size))) {
        for (const cardsim::CardDatagram& reply : model.Handle(datagram)) {
            // Without faults every reply is one line from the card's own address, at once.
            FUZZ_CHECK(reply.bytes.size() >= 2 && reply.bytes.size() <= MAX_DATAGRAM);
            // Relies on the size check above: for a reply under two bytes, size() - 2 would wrap
            // round.
            FUZZ_CHECK(reply.bytes.compare(reply.bytes.size() - 2, 2, "\r\n") == 0);
            FUZZ_CHECK(reply.source.empty() && reply.delayMs == 0);
        }
    }
    return 0;
}

int FuzzStateFile(const std::uint8_t* data, std::size_t size) {
    cardsim::CardState state;
    std::string error;
    if (!cardsim::ParseStateText(Text(data, size), state, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(state.flash.size() == cardsim::CARD_FLASH_SIZE);
    const std::string saved = cardsim::StateText(state);
    cardsim::CardState again;
    FUZZ_CHECK(cardsim::ParseStateText(saved, again, error));
    // States are compared, not texts, so the input may be written differently from what StateText
    // produces.
    FUZZ_CHECK(SameState(state, again));
    return 0;
}

int FuzzScenario(const std::uint8_t* data, std::size_t size) {
    cardsim::Scenario scenario;
    std::string error;
    if (!cardsim::ParseScenario(Text(data, size), scenario, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    // Whatever the parser accepts must also pass the separate check.
    FUZZ_CHECK(cardsim::CheckScenario(scenario, error));
    cardsim::CardModel& model = FreshModel();
    model.SetScenario(scenario);
    // The second round meets the card as the first one left it, not a fresh one.
    for (int round = 0; round < 2; ++round) {
        for (const char* datagram : SESSION) {
            for (const cardsim::CardDatagram& reply : model.Handle(datagram)) {
                FUZZ_CHECK(reply.bytes.size() <= MAX_DATAGRAM);
                FUZZ_CHECK(reply.delayMs >= 0 && reply.delayMs <= cardsim::SCENARIO_MAX_DELAY_MS);
            }
        }
    }
    return 0;
}
