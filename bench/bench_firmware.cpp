// Benchmark: a whole firmware update (erase, write, verify, information) of a
// full-size image and of a 16 KiB one against the simulated card with the
// product's real pacing. Each image runs in a process of its own, and the card in
// another, so that the peak memory of each can be compared: the image is streamed, so it must not
// grow with the image's size. Prints the datagrams sent, the wall time, the
// pacing floor (datagrams x pause + the wait after the information command),
// their ratio, CPU time and peak memory.
#include "cardsim/card_simulator.h"
#include "link/text.h"
#include "update/firmware_footer.h"
#include "update/firmware_update.h"
#include "update/image_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

class CountingNotifier final : public CNotifier {
public:
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring&, MsgIcon, MsgButtons) override {
        std::fprintf(stderr, "box: %s\n", Narrow(text).c_str());
        ++boxes;
        return MsgAnswer::Ok;
    }
    void ShowProgress(const std::wstring&, int) override {}
    int boxes = 0;
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::string WriteImage(std::size_t size) {
    const std::string footer = FormatFirmwareFooter("VX-418", "MAIN", "9.9.9", "2026-12-16");
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    bytes.replace(size - footer.size(), footer.size(), footer);
    const std::string path =
        "/tmp/vx418_bench_" + std::to_string(::getpid()) + "_" + std::to_string(size) + ".bin";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The simulated card in a process of its own, so that its datagram log does not count in the
// update's memory. It reports its port, then, when told to stop, the number of datagrams it
// received (those the tool sent).
class CardProcess {
public:
    bool Start() {
        int toParent[2], toCard[2];
        if (::pipe(toParent) != 0 || ::pipe(toCard) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            ::close(toParent[0]);
            ::close(toCard[1]);
            std::_Exit(Serve(toParent[1], toCard[0]));
        }
        ::close(toParent[1]);
        ::close(toCard[0]);
        m_read = toParent[0];
        m_write = toCard[1];
        return ::read(m_read, &m_port, sizeof m_port) == static_cast<ssize_t>(sizeof m_port) && m_port != 0;
    }
    std::uint16_t Port() const { return m_port; }
    // Stops the card and returns the datagrams it received.
    std::size_t Stop() {
        const char stop = 's';
        std::size_t count = 0;
        if (::write(m_write, &stop, 1) != 1 ||
            ::read(m_read, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            count = 0;
        ::close(m_read);
        ::close(m_write);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        return count;
    }

private:
    static int Serve(int out, int in) {
        cardsim::CardSimulatorOptions options;
        options.port = 0;
        options.loadState = false;
        cardsim::CardSimulator card(options);
        std::string error;
        std::uint16_t port = 0;
        if (card.Start(error) == 0)
            port = card.Port();
        else
            std::fprintf(stderr, "simulated card: %s\n", error.c_str());
        if (::write(out, &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port == 0)
            return 1;
        char stop = 0;
        if (::read(in, &stop, 1) != 1)
            return 1;
        // The tool's last answer to a read-back block has no reply: let it land before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t count = card.ReceivedLines().size();
        card.Stop();
        return ::write(out, &count, sizeof count) == static_cast<ssize_t>(sizeof count) ? 0 : 1;
    }

    pid_t m_pid = -1;
    int m_read = -1;
    int m_write = -1;
    std::uint16_t m_port = 0;
};

// Runs one update in this process and prints its line; the exit status is 0 when it succeeded.
int RunOne(std::size_t size) {
    const std::string path = WriteImage(size);
    CardProcess card;
    if (!card.Start())
        return 1;
    CountingNotifier notifier;
    LinkTiming timing; // the product's pause and time-out
    timing.localPort = 0;
    timing.cardPort = card.Port();
    CCardLink link(&notifier, timing);
    if (link.OpenSocket() != 0 || link.LoadInterfaceTable() != 0 ||
        link.BindArpEntry(L"127.41.8.10", L"02:11:22:33:44:55") != 0)
        return 1;
    CImageFile file;
    std::wstring failure;
    if (!file.Open(Widen(path), failure)) {
        std::fprintf(stderr, "%s\n", Narrow(failure).c_str());
        return 1;
    }

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const int result = UpdateFirmware(link, file, file.GetLength());
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const std::size_t datagrams = card.Stop();
    std::remove(path.c_str());

    const double floorMs = static_cast<double>(datagrams) * SEND_PAUSE_MS + FIRMWARE_INFO_WAIT_MS;
    const double cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) -
                       Seconds(before.ru_stime);
    std::printf(
        "image %7zu bytes  %s  datagrams sent %5zu  wall %9.1f ms  pacing floor %9.1f ms  ratio %.4f  "
        "cpu %.2f s  peak memory %ld KiB\n",
        size, result == 0 ? "ok    " : "FAILED", datagrams, wallMs, floorMs, wallMs / floorMs, cpu,
        after.ru_maxrss);
    std::fflush(stdout);
    return result == 0 && notifier.boxes == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const long size = std::atol(argv[1]);
        if (size < 128 || size > static_cast<long>(FIRMWARE_AREA_SIZE)) {
            std::fprintf(stderr, "usage: %s [image bytes, 128 to %u]\n", argv[0], FIRMWARE_AREA_SIZE);
            return 2;
        }
        return RunOne(static_cast<std::size_t>(size));
    }
    int failed = 0;
    for (const std::size_t size : {std::size_t{16384}, std::size_t{FIRMWARE_AREA_SIZE}}) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0)
            std::_Exit(RunOne(size));
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}
