// What the network between the computer and a simulated card does to datagrams: seeded random
// loss, duplication, reordering and delay with jitter, each direction on its own. The same seed
// and the same datagrams always meet the same fate, so a lossy run can be repeated exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cardsim {

// One direction of the path.
struct PathFaults {
    double loss = 0;      // share of datagrams lost, 0..1
    double duplicate = 0; // share delivered twice
    double reorder = 0;   // share held back by reorderMs, so that later ones overtake them
    int delayMs = 0;      // added to every datagram
    int jitterMs = 0;     // and up to this much more, at random
    bool Any() const { return loss > 0 || duplicate > 0 || reorder > 0 || delayMs > 0 || jitterMs > 0; }
};

inline constexpr int DEFAULT_REORDER_MS = 60;
inline constexpr int LINK_FAULTS_MAX_MS = 60000;

struct LinkFaults {
    PathFaults toCard;   // datagrams the computer sends to the card
    PathFaults fromCard; // the card's answers
    std::uint64_t seed = 1;
    int reorderMs = DEFAULT_REORDER_MS;
    // The addresses of the cards on a lossy path; empty: every card.
    std::vector<std::string> cards;
    bool Any() const { return toCard.Any() || fromCard.Any(); }
    bool Covers(const std::string& address) const;
};

// What becomes of one datagram.
struct DatagramFate {
    int copies = 1;  // 0 lost, 1, or 2 duplicated
    int delayMs = 0; // before the first copy arrives (the second follows it at once)
};

// The dice of one direction of one card's path. Its own generator (not the standard library's
// distributions, which differ between libraries), seeded from the run's seed, the card and the
// direction, so each card's fate does not depend on how the others' datagrams interleave.
class PathDice {
public:
    PathDice() = default;
    PathDice(const PathFaults& faults, int reorderMs, std::uint64_t seed, std::uint64_t card, bool toCard);
    bool Active() const { return m_faults.Any(); }
    DatagramFate Next();
    // How many datagrams this path lost, duplicated and held back so far.
    std::uint64_t Lost() const { return m_lost; }
    std::uint64_t Duplicated() const { return m_duplicated; }
    std::uint64_t Reordered() const { return m_reordered; }

private:
    double Uniform();
    PathFaults m_faults;
    int m_reorderMs = DEFAULT_REORDER_MS;
    std::uint64_t m_state = 0;
    std::uint64_t m_lost = 0;
    std::uint64_t m_duplicated = 0;
    std::uint64_t m_reordered = 0;
};

// Checks the numbers: shares 0..1, milliseconds 0..LINK_FAULTS_MAX_MS. False with a message.
bool CheckLinkFaults(const LinkFaults& faults, std::string& error);

} // namespace cardsim
