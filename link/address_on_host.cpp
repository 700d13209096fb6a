#include "link/address_on_host.h"

#include "link/card_address.h"
#include "link/ip_text.h"
#include "link/platform.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <cstdint>
#include <vector>

namespace {

// After the option or column and the quoted address: "--ip \"192.168.1.5\" is refused: ..."
const char* const kIsRefused = "\" is refused: ";

} // namespace

bool CardIpUsableOnThisHost(const std::string& name, std::uint32_t ip, std::string& error) {
    std::vector<platform::InterfaceRow> rows;
    int loadError = 0;
    if (platform::LoadInterfaceRows(rows, loadError) != 0)
        return true;
    const IpRefusal refusal = CardIpRefusalOnHost(ip, rows);
    if (refusal == IpRefusal::None)
        return true;
    const CardAddress card{ip, {}};
    error = name + " \"" + QuotedText(Narrow(card.IpText())) + kIsRefused + IpRefusalText(refusal);
    return false;
}
