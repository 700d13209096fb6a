/*
 * Gives the benchmarks their common parts: a notifier that never waits, CPU time arithmetic, a
 * repeatable firmware image and simulated cards running in a child process. Parent and child talk
 * over two pipes in a fixed order: the child writes its port, 0 meaning failure, then blocks until
 * a byte arrives, then writes a datagram count and exits. Start or StartRack therefore has to
 * succeed before Stop is called, and Stop is what collects the child.
 */
#include "bench_support.h"

#include "cardsim/card_simulator.h"
#include "link/text.h"
#include "update/firmware_footer.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace bench {

MsgAnswer QuietNotifier::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon,
                                    MsgButtons) {
    std::fprintf(stderr, "box: %s: %s\n", Narrow(caption).c_str(), Narrow(text).c_str());
    ++boxes;
    return MsgAnswer::Ok;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double CpuSeconds(const rusage& before, const rusage& after) {
    return Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) -
           Seconds(before.ru_stime);
}

std::string ImageBytes(std::size_t size) {
    const std::string footer = FormatFirmwareFooter("VX-418", "MAIN", kImageVersion, kImageDate);
    std::string bytes(size, '\0');
    // i * 13 alone would repeat every 256 bytes; i / 509 shifts the pattern as it goes. Bytes 0
    // and 256 are both 0, but byte 512 is 6656 + 1, which masks to 1.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    // Swaps in the same number of bytes, so the total stays at size. The size must be at least the
    // footer's length, or the subtraction wraps and replace throws.
    bytes.replace(size - footer.size(), footer.size(), footer);
    return bytes;
}

std::string WriteImage(const std::string& tag, std::size_t size) {
    const std::string bytes = ImageBytes(size);
    std::string path = "/tmp/vx418_bench_";
    path += tag;
    path += '_';
    path += std::to_string(::getpid());
    path += '_';
    path += std::to_string(size);
    path += ".bin";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

namespace {

// The cards' side: starts them, reports the port, waits for the word to stop, reports the count.
int Serve(const std::vector<std::string>& addresses, int out, int in) {
    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    std::uint16_t port = 0;
    for (const std::string& address : addresses) {
        cardsim::CardSimulatorOptions options;
        if (!address.empty())
            options.address = address;
        // Port 0 for the first card lets the system pick; later cards ask for that same port on
        // their own addresses, so one number serves them all.
        options.port = port;
        options.loadState = false;
        auto card = std::make_unique<cardsim::CardSimulator>(options);
        std::string error;
        if (card->Start(error) != 0) {
            std::fprintf(stderr, "simulated card %s: %s\n", options.address.c_str(), error.c_str());
            port = 0;
            break;
        }
        port = card->Port();
        cards.push_back(std::move(card));
    }
    if (::write(out, &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port == 0)
        return 1;
    char stop = 0;
    // End of file, once no write end is open, also lands here, so the child does not wait for a
    // parent that is gone.
    if (::read(in, &stop, 1) != 1)
        return 1;
    // The tool's last answer to a read-back block has no reply: let it land before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::size_t datagrams = 0;
    for (auto& card : cards) {
        datagrams += card->ReceivedCount();
        card->Stop();
    }
    return ::write(out, &datagrams, sizeof datagrams) == static_cast<ssize_t>(sizeof datagrams) ? 0 : 1;
}

// One simulator serving the whole rack: starts it, reports the port, waits for the word to stop,
// reports no count (the rack's cards are not counted one by one).
int ServeRack(const cardsim::CardSimulatorOptions& rack, int out, int in) {
    cardsim::CardSimulator cards(rack);
    std::string error;
    std::uint16_t port = 0;
    if (cards.Start(error) != 0)
        std::fprintf(stderr, "simulated cards: %s\n", error.c_str());
    else
        port = cards.Port();
    if (::write(out, &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port == 0)
        return 1;
    char stop = 0;
    const bool told = ::read(in, &stop, 1) == 1;
    cards.Stop();
    // The parent's Stop reads a count in either case, so a zero keeps the exchange the same.
    const std::size_t datagrams = 0;
    return told && ::write(out, &datagrams, sizeof datagrams) == static_cast<ssize_t>(sizeof datagrams) ? 0
                                                                                                        : 1;
}

} // namespace

std::string CardAddress(std::size_t i) {
    return "127.41." + std::to_string(9 + i / 254) + "." + std::to_string(1 + i % 254);
}

std::string CardMac(std::size_t i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:7f:29:%02zx:%02zx", 9 + i / 254, 1 + i % 254);
    return mac;
}

bool CardsProcess::Start(const std::vector<std::string>& addresses) {
    return Fork([&addresses](int out, int in) { return Serve(addresses, out, in); });
}

bool CardsProcess::StartRack(const cardsim::CardSimulatorOptions& rack) {
    return Fork([&rack](int out, int in) { return ServeRack(rack, out, in); });
}

bool CardsProcess::Fork(const std::function<int(int, int)>& serve) {
    int toParent[2], toCards[2];
    if (::pipe(toParent) != 0 || ::pipe(toCards) != 0)
        return false;
    // fork copies unwritten stdout text into the child; flushing first keeps it from being printed
    // twice.
    std::fflush(stdout);
    m_pid = ::fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        ::close(toParent[0]);
        ::close(toCards[1]);
        // _Exit skips the exit handlers and static destructors inherited from the parent.
        std::_Exit(serve(toParent[1], toCards[0]));
    }
    ::close(toParent[1]);
    ::close(toCards[0]);
    m_read = toParent[0];
    m_write = toCards[1];
    // Blocks until the child reports. The parent has closed its own copy of the write end, so a
    // child that dies first gives end of file here instead of a hang.
    return ::read(m_read, &m_port, sizeof m_port) == static_cast<ssize_t>(sizeof m_port) && m_port != 0;
}

std::size_t CardsProcess::Stop() {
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

} // namespace bench
