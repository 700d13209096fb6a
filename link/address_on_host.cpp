#include "link/address_on_host.h"

#include "link/ip_text.h"
#include "link/platform.h"
#include "link/shown_text.h"

#include <cstdint>
#include <vector>

namespace {

// After the option or column and the quoted address: "--ip \"192.168.1.5\" is refused: ..."
const char* const kIsRefused = "\" is refused: ";

} // namespace

bool CardIpUsableOnThisHost(const std::string& name, const std::wstring& ip, std::string& error) {
    const std::string text(ip.begin(), ip.end()); // dotted text, checked when it was taken
    std::uint32_t address = 0;
    std::vector<platform::InterfaceRow> rows;
    int loadError = 0;
    if (!ParseIpv4(text, address) || platform::LoadInterfaceRows(rows, loadError) != 0)
        return true;
    const IpRefusal refusal = CardIpRefusalOnHost(address, rows);
    if (refusal == IpRefusal::None)
        return true;
    error = name + " \"" + QuotedText(text) + kIsRefused + IpRefusalText(refusal);
    return false;
}
