// Dotted IPv4 text ("192.168.1.10") to a 32-bit address, and byte-order helpers.
// Used by the ARP binding, the settings fields and the card simulator.
#pragma once

#include <cstdint>
#include <string_view>

// Strict dotted-quad parse: four decimal numbers 0..255 separated by dots, nothing else.
// address is in host order (a.b.c.d -> a<<24 | b<<16 | c<<8 | d). False when the text does not parse.
bool ParseIpv4(std::string_view text, std::uint32_t& address);
bool ParseIpv4(std::wstring_view text, std::uint32_t& address);

// Host order to network byte order.
std::uint32_t HostToNet(std::uint32_t value);
