/*
 * Turns a seed and the fault settings into a repeatable fate for each datagram: lost, doubled or
 * delayed. A PathDice mixes seed, card number and direction into its own state, which Next
 * advances, so a fate depends on how many were drawn before it. CheckLinkFaults tests the ranges,
 * which Next takes as given.
 */
#include "cardsim/link_faults.h"

namespace cardsim {

namespace {

constexpr const char* TEXT_SHARE = "a share must be 0 to 1";
constexpr const char* TEXT_MS = "milliseconds must be 0 to 60000";

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// NaN fails both comparisons and so is refused.
bool ShareOk(double share) {
    return share >= 0 && share <= 1;
}

bool MsOk(int ms) {
    return ms >= 0 && ms <= LINK_FAULTS_MAX_MS;
}

} // namespace

bool LinkFaults::Covers(const std::string& address) const {
    // An empty list means every card, not none.
    if (cards.empty())
        return true;
    for (const std::string& card : cards)
        if (card == address)
            return true;
    return false;
}

PathDice::PathDice(const PathFaults& faults, int reorderMs, std::uint64_t seed, std::uint64_t card,
                   bool toCard)
    : m_faults(faults), m_reorderMs(reorderMs) {
    std::uint64_t mix = seed;
    m_state = SplitMix(mix) ^ (card * 0xD6E8FEB86659FD93ull) ^ (toCard ? 0x5851F42D4C957F2Dull : 0);
}

double PathDice::Uniform() {
    // The top 53 bits times 2^-53 give 0 up to but excluding 1, so a share of 0 never hits and a
    // share of 1 always does.
    return static_cast<double>(SplitMix(m_state) >> 11) * (1.0 / 9007199254740992.0);
}

DatagramFate PathDice::Next() {
    DatagramFate fate;
    // Every datagram draws the same four numbers, whatever the shares, so that changing one
    // share leaves the other fates of a seed where they were.
    const double lost = Uniform();
    const double twice = Uniform();
    const double late = Uniform();
    const double jitter = Uniform();
    if (lost < m_faults.loss) {
        ++m_lost;
        fate.copies = 0;
        // A lost datagram counts as neither duplicated nor reordered.
        return fate;
    }
    if (twice < m_faults.duplicate) {
        ++m_duplicated;
        fate.copies = 2;
    }
    // With jitterMs 4, a draw of 0.5 gives int(2.5) = 2 extra; the + 1 makes 4 reachable.
    fate.delayMs = m_faults.delayMs + static_cast<int>(jitter * (m_faults.jitterMs + 1));
    if (fate.delayMs > m_faults.delayMs + m_faults.jitterMs)
        fate.delayMs = m_faults.delayMs + m_faults.jitterMs;
    if (late < m_faults.reorder) {
        ++m_reordered;
        // The extra hold lets later datagrams overtake this one.
        fate.delayMs += m_reorderMs;
    }
    return fate;
}

bool CheckLinkFaults(const LinkFaults& faults, std::string& error) {
    for (const PathFaults* path : {&faults.toCard, &faults.fromCard}) {
        if (!ShareOk(path->loss) || !ShareOk(path->duplicate) || !ShareOk(path->reorder)) {
            error = TEXT_SHARE;
            return false;
        }
        if (!MsOk(path->delayMs) || !MsOk(path->jitterMs)) {
            error = TEXT_MS;
            return false;
        }
    }
    if (!MsOk(faults.reorderMs)) {
        error = TEXT_MS;
        return false;
    }
    return true;
}

} // namespace cardsim
