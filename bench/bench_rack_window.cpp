// Benchmark: the Qt rack window (offscreen unless a display is asked for) updating the firmware of
// a rack of simulated cards at the product's pacing, port and time-out. The cards are served by
// one simulator (one thread, many loopback addresses, 127.41.9.1 and up) in a process of its own.
// A 5 ms timer on the window's thread records the longest gap between its ticks: the longest time
// the window's event loop went unserved. Each image size runs with one card and then with N, and
// the wall time of N cards is given as a ratio to one card's. The cards listen on the product's
// port.
//
// Run it in a network namespace of its own, so that nothing it sends leaves the machine:
//   unshare --net bash -c 'ip link set lo up && build/default/bench/vx418_bench_rack_window --quick'
#include "app/qt/qt_rack_window.h"
#include "app/rack_window.h"
#include "bench_support.h"
#include "cardsim/card_simulator.h"
#include "update/firmware_update.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::CardAddress;
using bench::CardMac;

constexpr std::size_t kSmallImage = 16384;
constexpr std::size_t kFullImage = 212992;
constexpr qint64 kGapGoalMs = 50;
constexpr double kRatioGoal = 1.05;
constexpr int kSettleMs = 500;

class TimedApplication;
TimedApplication* g_application = nullptr;

const char* const kUsage =
    "usage: vx418_bench_rack_window [--quick] [--cards N]\n"
    "  --quick    the 16 KiB image only (about 2 minutes; with the full image too, about 10)\n"
    "  --cards N  the rack's size (default 64)\n";

// The rack: one simulator serving every address, each card at the product's port (the namespace
// is the bench's own), in a process of its own.
cardsim::CardSimulatorOptions RackOptions(std::size_t count) {
    cardsim::CardSimulatorOptions options;
    options.address = CardAddress(0);
    options.port = cardsim::DEFAULT_CARD_PORT;
    options.loadState = false;
    options.keptRecords = 64;
    cardsim::RackCardState(options.address, options.initial);
    for (std::size_t i = 1; i < count; ++i) {
        cardsim::CardSpec card;
        card.address = CardAddress(i);
        cardsim::RackCardState(card.address, card.initial);
        options.moreCards.push_back(std::move(card));
    }
    return options;
}

// The application, timing every event it delivers on the window's thread: the longest one says
// what kept the event loop from its timer.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const int depth = m_depth++;
        QElapsedTimer clock;
        clock.start();
        const QEvent::Type type = event->type();
        const char* name = receiver->metaObject()->className();
        const bool done = QApplication::notify(receiver, event);
        --m_depth;
        const qint64 took = clock.elapsed();
        if (depth == 0 && took > longestMs) {
            longestMs = took;
            longestType = static_cast<int>(type);
            longestReceiver = name;
        }
        return done;
    }
    qint64 longestMs = 0;
    int longestType = 0;
    std::string longestReceiver;

private:
    int m_depth = 0;
};

// The CPU time the calling thread has used.
double ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Result {
    std::size_t cards = 0;
    std::size_t image = 0;
    double wallS = 0;
    qint64 longestGapMs = 0;
    qint64 longestEndedMs = 0; // when the longest gap ended, from the start of the update
    double longestCpuMs = 0;
    qint64 longestEventMs = 0; // the longest single event the window thread delivered
    int longestEventType = 0;
    std::string longestEventReceiver; // the window thread's own CPU time in it: busy, or not given a core
    long gapsOver20 = 0;
    long ticks = 0;
    std::size_t failed = 0;
    std::size_t boxes = 0;
};

// One run: the window opens the cards file, selects every card and updates their firmware, the
// question answered yes; the event loop is served until the run ends.
bool RunOnce(std::size_t cards, std::size_t imageBytes, Result& result) {
    bench::CardsProcess rack;
    if (!rack.StartRack(RackOptions(cards))) {
        std::fprintf(stderr, "the simulated cards did not start\n");
        return false;
    }
    const std::string image = bench::WriteImage("rack_window", imageBytes);
    const std::string cardsFile = "/tmp/vx418_bench_rack_window_" + std::to_string(::getpid()) + ".csv";
    {
        std::ofstream file(cardsFile, std::ios::binary);
        file << "mac,ip\n";
        for (std::size_t i = 0; i < cards; ++i)
            file << CardMac(i) << ',' << CardAddress(i) << '\n';
    }

    result = Result{};
    result.cards = cards;
    result.image = imageBytes;
    {
        CQtRackWindow window;
        RackSettings settings;
        // The product's pause and time-out; an ephemeral local port beside the simulator's.
        settings.timing = LinkTiming{0, rack.Port(), SEND_PAUSE_MS, RECEIVE_TIMEOUT_MS};
        CRackWindow logic(window, settings);
        window.SetEvents(&logic);
        window.SetBoxHook([&](const std::wstring& text, const std::wstring& caption) {
            std::fprintf(stderr, "box: %ls: %ls\n", caption.c_str(), text.c_str());
            ++result.boxes;
            return MsgAnswer::Ok;
        });
        window.SetFileHook([&](const std::wstring&, bool) {
            return std::optional<std::wstring>(std::wstring(image.begin(), image.end()));
        });
        window.SetQuestionHook([](RackQuestion&) { return true; });
        logic.OnInit();
        window.show();
        logic.LoadCards(std::wstring(cardsFile.begin(), cardsFile.end()));
        logic.OnAction(RackAction::SelectAll);

        QEventLoop loop;
        // The window is shown and painted first: the measure is of the update, not of the opening.
        QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
        loop.exec();
        QElapsedTimer clock;
        qint64 last = -1;
        double lastCpuMs = 0;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const double cpuMs = ThreadCpuMs();
            if (last >= 0) {
                if (now - last > result.longestGapMs) {
                    result.longestGapMs = now - last;
                    result.longestEndedMs = now;
                    result.longestCpuMs = cpuMs - lastCpuMs;
                }
                result.gapsOver20 += now - last > 20;
            }
            last = now;
            lastCpuMs = cpuMs;
            ++result.ticks;
            if (!logic.Running())
                loop.quit();
        });
        clock.start();
        timer.start();
        g_application->longestMs = 0;
        logic.OnAction(RackAction::UpdateFirmware);
        loop.exec();
        result.longestEventMs = g_application->longestMs;
        result.longestEventType = g_application->longestType;
        result.longestEventReceiver = g_application->longestReceiver;
        timer.stop();
        result.wallS = static_cast<double>(clock.elapsed()) / 1000.0;
        for (const RackCard& card : logic.Cards()) {
            if (card.state == CardState::Done)
                continue;
            ++result.failed;
            if (result.failed <= 3 && !card.messages.empty())
                std::fprintf(stderr, "failed: %ls: %ls: %ls\n", card.address.IpText().c_str(),
                             card.messages.back().caption.c_str(), card.messages.back().text.c_str());
        }
        window.SetEvents(nullptr);
    }
    rack.Stop();
    std::remove(image.c_str());
    std::remove(cardsFile.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bool quick = false;
    std::size_t cards = 64;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--cards") == 0 && i + 1 < argc) {
            cards = std::strtoul(argv[++i], nullptr, 10);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (cards == 0 || cards > 4096) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    TimedApplication application(argc, argv);
    g_application = &application;

    std::vector<std::size_t> images = {kSmallImage};
    if (!quick)
        images.push_back(kFullImage);
    std::vector<Result> results;
    for (const std::size_t image : images) {
        double oneCardS = 0;
        for (const std::size_t count : {std::size_t{1}, cards}) {
            Result result;
            if (!RunOnce(count, image, result))
                return 1;
            if (count == 1)
                oneCardS = result.wallS;
            std::printf("%zu cards, %zu-byte image: %.1f s (%.3f x one card), longest unserved gap of the "
                        "event loop %lld ms (ended at %.1f s, the window thread ran %.0f ms of it; %ld gaps "
                        "over 20 ms "
                        "in %ld ticks), %zu failed, %zu boxes\n",
                        count, image, result.wallS, oneCardS > 0 ? result.wallS / oneCardS : 0.0,
                        static_cast<long long>(result.longestGapMs),
                        static_cast<double>(result.longestEndedMs) / 1000.0, result.longestCpuMs,
                        result.gapsOver20, result.ticks, result.failed, result.boxes);
            std::printf("  longest single event: %lld ms, type %d, to a %s\n",
                        static_cast<long long>(result.longestEventMs), result.longestEventType,
                        result.longestEventReceiver.c_str());
            std::fflush(stdout);
            results.push_back(result);
        }
    }

    std::printf(
        "\n| cards | image | wall | ratio to 1 card | longest unserved gap | gaps over 20 ms | failed |\n"
        "|---|---|---|---|---|---|---|\n");
    bool met = true;
    double oneCardS = 0;
    for (const Result& result : results) {
        if (result.cards == 1)
            oneCardS = result.wallS;
        const double ratio = oneCardS > 0 ? result.wallS / oneCardS : 0.0;
        met = met && result.longestGapMs <= kGapGoalMs && result.failed == 0 &&
              (result.cards == 1 || ratio <= kRatioGoal);
        std::printf("| %zu | %zu B | %.1f s | %.3f | %lld ms | %ld | %zu |\n", result.cards, result.image,
                    result.wallS, ratio, static_cast<long long>(result.longestGapMs), result.gapsOver20,
                    result.failed);
    }
    std::printf("\ngoals (gap <= %lld ms, ratio <= %.2f, no card failed): %s\n",
                static_cast<long long>(kGapGoalMs), kRatioGoal, met ? "met" : "MISSED");
    return met ? 0 : 3;
}
