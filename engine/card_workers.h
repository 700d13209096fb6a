// The worker threads of a run over many cards: each card's work on a thread of
// its own, a limited number at once.
#pragma once

#include <cstddef>
#include <functional>

// Runs work(i) for every card 0..count-1, at most jobs at a time (0: all at once), each on a
// thread of its own; returns when every card's work has returned.
void RunOnCards(std::size_t count, std::size_t jobs, const std::function<void(std::size_t)>& work);
