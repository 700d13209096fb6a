/*
 * Acts as the rack window by recording what it is asked and replying from queues the test fills
 * beforehand. Each reply is taken from the front, and an empty queue gives a fixed default. Post
 * only stores work under the mutex; it runs when ServeUntil takes it out, on the thread that
 * called ServeUntil.
 */
#include "fake_rack.h"

#include <chrono>

bool FakeRack::ServeUntil(const std::function<bool()>& done) {
    // One deadline covers the whole call, so many short tasks do not extend the wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // The predicate is tested before the time, so a task already queued still runs after
            // the limit.
            if (!m_posted.wait_until(lock, limit, [this] { return !m_tasks.empty(); }))
                return false;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // The lock is released by now, so a task may call Post itself without deadlock.
        task();
    }
    return true;
}

MsgAnswer FakeRack::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                               MsgButtons) {
    boxes.push_back({text, caption, icon});
    if (answers.empty())
        return MsgAnswer::Ok;
    const MsgAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<std::wstring> FakeRack::ChooseOpenFile(const std::wstring&, const std::wstring&) {
    if (files.empty())
        return std::nullopt;
    auto file = files.front();
    files.pop_front();
    return file;
}

std::optional<std::wstring> FakeRack::ChooseSaveFile(const std::wstring& filter,
                                                     const std::wstring& pattern) {
    // Open and save choosers draw from the same files queue, so script them in call order.
    return ChooseOpenFile(filter, pattern);
}

bool FakeRack::AskUpdate(RackQuestion& question) {
    question.onlyChanged = tickOnlyChanged;
    question.skipSame = tickSkipSame;
    // Stored after the ticks are set, so the recorded question includes them.
    questions.push_back(question);
    return answerQuestion;
}

std::optional<RackAddress> FakeRack::AskAddress(const std::wstring&, const RackAddress&) {
    if (addresses.empty())
        return std::nullopt;
    auto address = addresses.front();
    addresses.pop_front();
    return address;
}

void FakeRack::Post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_posted.notify_one();
}
