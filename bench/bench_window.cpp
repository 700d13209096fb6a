// Benchmark: how long the dialog's event loop goes unserved while a command runs.
// The real Qt window (offscreen unless a display is asked for) connects to the
// simulated card and updates its firmware with the product's real pacing; a 5 ms
// timer on the window's thread records the longest gap between its ticks.
// Usage: vx418_bench_window [image bytes, default 16384]
#include "app/qt/qt_window.h"
#include "app/vx418dlg.h"
#include "cardsim/card_simulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kCardAddress = "127.41.8.10";
const char* const kFooter =
    "{\"firmware_info\":{\"device\":\"VX-418\",\"type\":\"MAIN\",\"version\":\"9.9.9\","
    "\"date\":\"16.12.2026\"}}";

// An image of the given size ending in a valid footer.
std::string MakeImage(std::size_t size) {
    const std::string footer = kFooter;
    std::string image(size > footer.size() ? size - footer.size() : 0, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 31 + 7);
    image += footer;
    const std::string path = "/tmp/vx418_bench_window.bin";
    std::ofstream(path, std::ios::binary) << image;
    return path;
}

struct GapMeter {
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    long ticks = 0;
    long over20 = 0;    // gaps longer than 20 ms
    std::wstring where; // the status line when the longest gap ended
    std::function<std::wstring()> status;
    void Tick() {
        const qint64 now = clock.elapsed();
        if (last >= 0 && now - last > 20)
            ++over20;
        if (last >= 0 && now - last > longest) {
            longest = now - last;
            where = status();
        }
        last = now;
        ++ticks;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16384;
    QApplication application(argc, argv);

    cardsim::CardSimulatorOptions options;
    options.address = kCardAddress;
    options.port = 0;
    cardsim::CardSimulator card(options);
    std::string error;
    if (card.Start(error) != 0) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    const std::string image = MakeImage(size);

    CQtWindow window;
    std::vector<std::wstring> boxes;
    window.SetBoxHook([&](const std::wstring& text, const std::wstring& caption, MsgIcon, MsgButtons) {
        boxes.push_back(caption + L": " + text);
        return MsgAnswer::Ok;
    });
    window.SetFileHook([&](const std::wstring&, const std::wstring&) {
        return std::optional<std::wstring>(std::wstring(image.begin(), image.end()));
    });
    int result = 0;
    {
        // The product's pause and time-out; an ephemeral local port beside the simulator's.
        vx418dlg dlg(window, LinkTiming{0, card.Port(), SEND_PAUSE_MS, RECEIVE_TIMEOUT_MS});
        window.Attach(dlg);
        dlg.OnInitDialog();
        window.show();
        window.SetText(dlgres::IDC_IP, L"127.41.8.10");

        GapMeter meter;
        meter.status = [&] { return window.GetText(dlgres::IDC_STATUS); };
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] { meter.Tick(); });
        meter.clock.start();
        timer.start();
        dlg.OnCommand(dlgres::IDC_CONNECT, ControlEvent::Clicked);
        const qint64 connected = meter.clock.elapsed();
        dlg.OnCommand(dlgres::IDC_UPDATE_FIRMWARE, ControlEvent::Clicked);
        timer.stop();
        std::printf("connect + firmware update of %zu bytes: %.1f s (connect %.1f s), %ld timer ticks, "
                    "longest unserved gap of the event loop %lld ms\n",
                    size, static_cast<double>(meter.clock.elapsed()) / 1000.0,
                    static_cast<double>(connected) / 1000.0, meter.ticks,
                    static_cast<long long>(meter.longest));
        std::printf("gaps over 20 ms: %ld; the longest ended while the status line read \"%s\"\n",
                    meter.over20, QString::fromStdWString(meter.where).toLocal8Bit().constData());
        for (const auto& box : boxes)
            std::printf("box: %ls\n", box.c_str());
        if (meter.ticks == 0)
            result = 1;
        dlg.OnDestroy();
        window.Detach();
    }
    card.Stop();
    std::remove(image.c_str());
    return result;
}
