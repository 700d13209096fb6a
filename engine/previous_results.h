// The cards that a previous run over many cards left unfinished, from its results (the JSON that
// vx418ctl --json --cards prints and the rack window saves): those that failed, were stopped or
// were not started, to run again.
#pragma once

#include "engine/cards_file.h"

#include <string>
#include <vector>

// Reads the results file at path; false with error set (naming the file) when it cannot be read
// or is not such a results document.
struct UnfinishedCard {
    std::string ip, mac;
};
bool ReadUnfinishedCards(const std::string& path, std::vector<UnfinishedCard>& cards, std::string& error);
// The rows of the cards file that match an unfinished card by both IP and MAC, in file order.
std::vector<CardRow> RowsToRunAgain(const std::vector<CardRow>& rows,
                                    const std::vector<UnfinishedCard>& cards);
