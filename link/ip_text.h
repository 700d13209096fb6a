// Dotted IPv4 text ("192.168.1.10") to a 32-bit address, byte-order helpers, and the rules for
// which addresses a card can have and which masks it can store.
// Used by the ARP binding, the settings fields, every front end and the card simulator.
#pragma once

#include "link/platform.h"

#include <cstdint>
#include <string_view>
#include <vector>

// Strict dotted-quad parse: four decimal numbers 0..255 separated by dots, nothing else.
// address is in host order (a.b.c.d -> a<<24 | b<<16 | c<<8 | d). False when the text does not parse.
bool ParseIpv4(std::string_view text, std::uint32_t& address);
bool ParseIpv4(std::wstring_view text, std::uint32_t& address);

// Host order to network byte order.
std::uint32_t HostToNet(std::uint32_t value);

// Why an address (host order) cannot be a card's: a card has one unicast address of its own.
enum class IpRefusal {
    None,
    Unspecified,     // 0.0.0.0 and the rest of 0.0.0.0/8: no host has them
    Broadcast,       // 255.255.255.255
    Multicast,       // 224.0.0.0/4
    OwnAddress,      // an address of this computer's interface table (outside 127.0.0.0/8)
    SubnetBroadcast, // the directed broadcast of the subnet of the interface that would carry it
};
// The rule that needs nothing but the address: for --ip, --set-ip, the cards file, the dialog.
IpRefusal CardIpRefusal(std::uint32_t address);
// The rule above and the two that need the host's interface table (rows in the system's order,
// addresses in network byte order, as the ARP binding reads them). The loopback range
// 127.0.0.0/8 stays open to the addresses this computer holds there: a simulated card lives
// there, and nothing sent to it leaves the computer.
IpRefusal CardIpRefusalOnHost(std::uint32_t address, const std::vector<platform::InterfaceRow>& rows);
// The reason in words, for the front ends' messages; empty for None.
const char* IpRefusalText(IpRefusal refusal);

// Why a subnet mask (host order) cannot be stored in a card.
enum class MaskRefusal { None, Zero, NotContiguous };
MaskRefusal SubnetMaskRefusal(std::uint32_t mask);
const char* MaskRefusalText(MaskRefusal refusal);
