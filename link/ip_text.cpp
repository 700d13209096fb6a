/*
 * Parses dotted IPv4 text into a host-order number and tests that number's bits to decide whether
 * a card can have the address or store the mask. The narrow and wide overloads share one template
 * parser. Interface rows arrive in network order and are swapped before each comparison, so the
 * address passed with them must already be in host order. The refusal functions return an enum
 * value, which the text functions turn into a fixed string.
 */
#include "link/ip_text.h"

#include <bit>

namespace {

const char* const kUnspecifiedIp =
    "0.x.x.x addresses name no host (0.0.0.0 stands for any address); a card has a unicast address";
const char* const kBroadcastIp =
    "255.255.255.255 is the broadcast address, which every station on the network "
    "receives; a card has a unicast address";
const char* const kMulticastIp =
    "224.0.0.0 to 239.255.255.255 are multicast addresses; a card has a unicast address";
const char* const kOwnIp = "it is this computer's own address, not a card's";
const char* const kSubnetBroadcastIp =
    "it is the broadcast address of this computer's subnet that would carry it, which every station "
    "on that subnet receives; a card has a unicast address";
const char* const kZeroMask =
    "0.0.0.0 is no subnet mask (the card would take every address for its own subnet)";
const char* const kGappedMask = "a subnet mask's one bits come first, without a gap (255.255.255.0)";

constexpr std::uint32_t kLoopbackNet = 0x7F000000u, kLoopbackMask = 0xFF000000u;

std::uint32_t NetToHost(std::uint32_t value) {
    return HostToNet(value); // the same swap both ways
}

// address is written only once the whole text has parsed, so a failed call leaves the caller's
// value as it was.
template <typename Char> bool ParseDotted(std::basic_string_view<Char> text, std::uint32_t& address) {
    std::uint32_t result = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        unsigned value = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= Char('0') && text[i] <= Char('9')) {
            value = value * 10u + static_cast<unsigned>(text[i] - Char('0'));
            // Testing after each digit keeps value below 2560, so it cannot overflow: "256" fails
            // at its third digit, "0001" at its fourth.
            if (++digits > 3 || value > 255u)
                return false;
            ++i;
        }
        // Like the system's own parser: no leading zeros ("01" could be read as octal elsewhere).
        if (digits == 0 || (digits > 1 && text[i - static_cast<std::size_t>(digits)] == Char('0')))
            return false;
        result = (result << 8) | value;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != Char('.'))
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    address = result;
    return true;
}

} // namespace

bool ParseIpv4(std::string_view text, std::uint32_t& address) {
    return ParseDotted(text, address);
}
bool ParseIpv4(std::wstring_view text, std::uint32_t& address) {
    return ParseDotted(text, address);
}

std::uint32_t HostToNet(std::uint32_t value) {
    // On a little-endian host 0xC0A80105 becomes 0x0501A8C0, which lies in memory as C0 A8 01 05.
    if constexpr (std::endian::native == std::endian::little)
        return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
    else
        return value;
}

IpRefusal CardIpRefusal(std::uint32_t address) {
    if ((address >> 24) == 0)
        return IpRefusal::Unspecified;
    if (address == 0xFFFFFFFFu)
        return IpRefusal::Broadcast;
    if ((address >> 28) == 0xEu)
        return IpRefusal::Multicast;
    return IpRefusal::None;
}

IpRefusal CardIpRefusalOnHost(std::uint32_t address, const std::vector<platform::InterfaceRow>& rows) {
    if (const IpRefusal refusal = CardIpRefusal(address); refusal != IpRefusal::None)
        return refusal;
    const bool loopback = (address & kLoopbackMask) == kLoopbackNet;
    for (const platform::InterfaceRow& row : rows)
        if (!loopback && NetToHost(row.address) == address)
            return IpRefusal::OwnAddress;
    // The interface that would carry it is the first whose subnet holds it, as for the ARP binding.
    for (const platform::InterfaceRow& row : rows) {
        const std::uint32_t mask = NetToHost(row.mask);
        if ((NetToHost(row.address) & mask) != (address & mask))
            continue;
        // A /31 or /32 subnet has no broadcast address: both of a /31's addresses are hosts.
        if ((~mask) > 1u && address == (NetToHost(row.address) | ~mask))
            return IpRefusal::SubnetBroadcast;
        // Later rows are not asked, even if their subnets overlap this one, so row order decides.
        break;
    }
    return IpRefusal::None;
}

const char* IpRefusalText(IpRefusal refusal) {
    switch (refusal) {
    case IpRefusal::Unspecified:
        return kUnspecifiedIp;
    case IpRefusal::Broadcast:
        return kBroadcastIp;
    case IpRefusal::Multicast:
        return kMulticastIp;
    case IpRefusal::OwnAddress:
        return kOwnIp;
    case IpRefusal::SubnetBroadcast:
        return kSubnetBroadcastIp;
    case IpRefusal::None:
        break;
    }
    return "";
}

MaskRefusal SubnetMaskRefusal(std::uint32_t mask) {
    // Must come before the gap test: ~0 plus 1 wraps to 0, so a zero mask would pass there as
    // contiguous.
    if (mask == 0)
        return MaskRefusal::Zero;
    // Contiguous: the zero bits, read as a number, are all ones from the bottom up.
    const std::uint32_t zeros = ~mask;
    if ((zeros & (zeros + 1u)) != 0)
        return MaskRefusal::NotContiguous;
    return MaskRefusal::None;
}

const char* MaskRefusalText(MaskRefusal refusal) {
    switch (refusal) {
    case MaskRefusal::Zero:
        return kZeroMask;
    case MaskRefusal::NotContiguous:
        return kGappedMask;
    case MaskRefusal::None:
        break;
    }
    return "";
}
