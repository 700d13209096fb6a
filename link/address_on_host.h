// The card address rules that need this computer's interface table, checked by the front ends
// before anything is sent: a card's address must not be one of this computer's own, nor the
// broadcast address of the subnet that would carry the card.
#pragma once

#include <cstdint>
#include <string>

// ip (host order) as a card's: false with error ("--ip \"192.168.1.5\" is refused: ..."), name
// saying where the address came from. A table that cannot be read passes: the link reports that
// itself when it connects.
bool CardIpUsableOnThisHost(const std::string& name, std::uint32_t ip, std::string& error);
