// A simulated card for tests: on its own loopback address, on a port the system
// picks, with no state file, so tests run side by side without root.
#pragma once

#include "cardsim/card_simulator.h"

#include <memory>
#include <string>

#if defined(_WIN32)
// Under Wine a UDP socket bound to an address is bound to that address's interface instead, so
// whatever it sends on loopback leaves from 127.0.0.1: there the test card lives at 127.0.0.1,
// where its answers come from the address it was sent to.
inline constexpr const char* kTestCardAddress = "127.0.0.1";
inline constexpr const wchar_t* kTestCardIpText = L"127.0.0.1";
#else
inline constexpr const char* kTestCardAddress = cardsim::DEFAULT_CARD_ADDRESS;
inline constexpr const wchar_t* kTestCardIpText = L"127.41.8.10";
#endif

// A reply time-out with room for a loaded machine (sanitizer builds, Wine, tests run side by side),
// for tests whose card is to answer every command in time: with the real 200 ms one, a reply that
// is merely slow there times out, and since the link then keeps quiet for the late-answer window,
// the run fails. Tests of the time-out itself use the real value.
inline constexpr int kRoomyTimeoutMs = 2000;

inline cardsim::CardSimulatorOptions TestCardOptions() {
    cardsim::CardSimulatorOptions options;
    options.address = kTestCardAddress;
    options.port = 0;
    options.loadState = false;
    return options;
}

// Starts the card; null with error set when it cannot bind.
inline std::unique_ptr<cardsim::CardSimulator>
StartTestCard(std::string& error, cardsim::CardSimulatorOptions options = TestCardOptions()) {
    auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
    if (card->Start(error) != 0)
        card.reset();
    return card;
}
