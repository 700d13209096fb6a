/*
 * Workers draw card numbers from one shared counter until it reaches count, so a card is served
 * once and a slow card holds up only its own worker.
 */
#include "engine/card_workers.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void RunOnCards(std::size_t count, std::size_t jobs, const std::function<void(std::size_t)>& work) {
    const std::size_t threads = jobs == 0 ? count : std::min(jobs, count);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    workers.reserve(threads);
    const auto serve = [&] {
        for (std::size_t card = next++; card < count; card = next++)
            work(card);
    };
    for (std::size_t t = 0; t < threads; ++t) {
        // A system out of threads serves the cards with the workers it gave.
        try {
            workers.emplace_back(serve);
        } catch (...) {
            break;
        }
    }
    // Not one thread could be started (or count is 0): the caller's own thread does the serving.
    if (workers.empty())
        serve();
    for (std::thread& worker : workers)
        worker.join();
}
