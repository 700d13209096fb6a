// Benchmark of the hardware update: the USERCODE version search over a 1 GiB
// file without a record and over a 64 KiB byte-code file, each next to a plain
// sequential read of the same file in the same run; then a whole 65536-byte
// update against the simulated card with the product's real pacing, with the
// ratio of its wall time to the pacing floor, CPU time and peak memory.
//
// usage: vx418_bench_hardware [search|update]   (both when no argument is given)
#include "cardsim/card_simulator.h"
#include "update/hardware_update.h"
#include "update/version_record.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLargeFile = std::uint64_t{1} << 30;
constexpr std::size_t kByteCodeFile = 65536;
// The plain read's chunk: large enough that the system's copy, not the calls, sets its pace.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

class QuietNotifier final : public CNotifier {
public:
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon,
                         MsgButtons) override {
        std::fprintf(stderr, "box: %ls: %ls\n", caption.c_str(), text.c_str());
        ++boxes;
        return MsgAnswer::Ok;
    }
    void ShowProgress(const std::wstring&, int) override {}
    void KeepAlive() override { ++keepAlives; }
    int boxes = 0;
    long keepAlives = 0;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU time of the calling thread: on a busy machine the fairer clock for comparing two passes.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Bytes per second of one pass, by the wall clock and by the thread's CPU time.
struct Rate {
    double wall = 0;
    double cpu = 0;
};

// Bytes that hold no version record: a fast pseudo-random stream with many zero bytes and
// letters of the key among them, as byte code has.
void FillBytes(std::vector<char>& bytes, std::uint64_t& state) {
    for (char& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const auto v = static_cast<unsigned>(state >> 56);
        b = static_cast<char>(v < 48 ? 0 : v < 64 ? "USERCODE"[v & 7] : v);
    }
}

bool WriteFile(const std::filesystem::path& path, std::uint64_t size, const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(kReadChunk);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    FillBytes(chunk, state); // one chunk written over and over keeps making a 1 GiB file quick
    std::uint64_t left = size - tail.size();
    while (left > 0 && out) {
        const std::size_t n = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    return static_cast<bool>(out);
}

// A plain sequential read of the whole file in chunks of the search's size: the disk's and the
// page cache's own limit. Returns bytes per second.
Rate PlainRead(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<char> buffer(kReadChunk);
    std::uint64_t total = 0;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        total += static_cast<std::uint64_t>(got);
    }
    const Rate rate{static_cast<double>(total) / Seconds(start),
                    static_cast<double>(total) / (ThreadCpuSeconds() - cpuStart)};
    ::close(fd);
    return rate;
}

// The version search over the whole file; bytes per second, and the version found.
Rate Search(const std::filesystem::path& path, std::wstring& version, QuietNotifier& notifier) {
    CImageFile file;
    std::wstring failure;
    if (!file.Open(path.wstring(), failure)) {
        std::fprintf(stderr, "%ls\n", failure.c_str());
        return {};
    }
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    FindUsercodeVersion(file, version, &notifier);
    const auto length = static_cast<double>(file.GetLength());
    return {length / Seconds(start), length / (ThreadCpuSeconds() - cpuStart)};
}

void SearchFigures(const char* name, const std::filesystem::path& path, int rounds) {
    QuietNotifier notifier;
    PlainRead(path); // the file comes from the page cache from here on
    Rate read, search;
    std::wstring version;
    for (int i = 0; i < rounds; ++i) {
        const Rate r = PlainRead(path);
        const Rate s = Search(path, version, notifier);
        // The best pass of each: on a shared machine the others only show how busy it was.
        read.wall = std::max(read.wall, r.wall);
        read.cpu = std::max(read.cpu, r.cpu);
        search.wall = std::max(search.wall, s.wall);
        search.cpu = std::max(search.cpu, s.cpu);
    }
    std::printf("%s (version %ls, keep-alives per search %ld)\n", name, version.c_str(),
                notifier.keepAlives / rounds);
    std::printf("  by wall time: plain read %8.0f MB/s  search %8.0f MB/s  search/read %.2f\n",
                read.wall / 1e6, search.wall / 1e6, search.wall / read.wall);
    std::printf("  by CPU time:  plain read %8.0f MB/s  search %8.0f MB/s  search/read %.2f\n",
                read.cpu / 1e6, search.cpu / 1e6, search.cpu / read.cpu);
}

int SearchBench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vx418-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    int result = 0;
    const std::filesystem::path large = dir / "large.jbc";
    const std::filesystem::path small = dir / "cpld.jbc";
    const std::string record = std::string("\0USERCODE\0", 10) + "00000042" + std::string(1, '\0');
    if (WriteFile(large, kLargeFile, {}) && WriteFile(small, kByteCodeFile, record)) {
        SearchFigures("1 GiB without a record", large, 5);
        // The record sits in the last bytes, so the whole file is searched.
        SearchFigures("64 KiB byte code", small, 2000);
    } else {
        std::fprintf(stderr, "cannot write the files in %s\n", dir.c_str());
        result = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

// Where the time above the floor goes: the gaps between two datagrams the card received, after a
// datagram of the tool's own and after an answer of the card's.
void PrintGaps(const cardsim::CardSimulator& card) {
    double sums[2] = {0, 0};
    double longest[2] = {0, 0};
    int counts[2] = {0, 0};
    const std::vector<cardsim::DatagramRecord> log = card.DatagramLog();
    const cardsim::DatagramRecord* last = nullptr;
    bool answered = false;
    for (const cardsim::DatagramRecord& record : log) {
        if (record.direction == cardsim::Direction::Sent) {
            answered = true;
            continue;
        }
        if (last != nullptr) {
            const double gap = std::chrono::duration<double, std::milli>(record.time - last->time).count();
            // The waits for the card's run and its hardware information are not pauses.
            if (gap < EPM_ANSWER_WAIT_MS / 2) {
                const int kind = answered ? 1 : 0;
                sums[kind] += gap;
                longest[kind] = std::max(longest[kind], gap);
                ++counts[kind];
            }
        }
        last = &record;
        answered = false;
    }
    for (int kind = 0; kind < 2; ++kind) {
        std::printf("  gaps after %-22s %5d  mean %.3f ms  longest %.3f ms\n",
                    kind == 0 ? "a datagram of the tool:" : "an answer of the card:", counts[kind],
                    counts[kind] ? sums[kind] / counts[kind] : 0.0, longest[kind]);
    }
}

int UpdateBench() {
    cardsim::CardSimulatorOptions options;
    options.port = 0;
    options.loadState = false;
    cardsim::CardSimulator card(options);
    std::string error;
    if (card.Start(error) != 0) {
        std::fprintf(stderr, "simulated card: %s\n", error.c_str());
        return 1;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vx418-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path path = dir / "cpld.jbc";
    const std::string record = std::string("\0USERCODE\0", 10) + "00000042" + std::string(1, '\0');
    std::string image(kByteCodeFile, '\0');
    std::uint64_t state = 7;
    std::vector<char> bytes(kByteCodeFile);
    FillBytes(bytes, state);
    image.assign(bytes.begin(), bytes.end());
    image.replace(0, 4, std::string("JAM\x01", 4));
    image.replace(64, record.size(), record);
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));

    QuietNotifier notifier;
    LinkTiming timing; // the product's pause and time-out; only the ports differ
    timing.localPort = 0;
    timing.cardPort = card.Port();
    CCardLink link(&notifier, timing);
    int result = 1;
    CImageFile file;
    std::wstring failure;
    if (link.OpenSocket() == 0 && link.LoadInterfaceTable() == 0 &&
        link.Handshake(L"127.41.8.10", L"02:11:22:33:44:55") == 0 && file.Open(path.wstring(), failure)) {
        card.ClearLog();
        const double cpuStart = CpuSeconds();
        const auto start = Clock::now();
        const int updated = UpdateHardware(link, file, file.GetLength());
        const double wallMs = Seconds(start) * 1000;
        const double cpu = CpuSeconds() - cpuStart;
        const std::size_t datagrams = card.ReceivedLines().size();
        const double floorMs =
            static_cast<double>(datagrams) * SEND_PAUSE_MS + EPM_ANSWER_WAIT_MS + HARDWARE_INFO_WAIT_MS;
        std::printf(
            "update 65536 bytes: result %d  version %ls  datagrams sent %zu  wall %.1f ms  pacing floor "
            "%.1f ms  ratio %.4f\n",
            updated, link.m_strHardwareVersion.c_str(), datagrams, wallMs, floorMs, wallMs / floorMs);
        PrintGaps(card);
        std::printf("cpu time %.3f s (process, card thread included)  peak memory %ld KiB  boxes %d\n", cpu,
                    PeakKiB(), notifier.boxes);
        result = updated == 0 && notifier.boxes == 0 ? 0 : 1;
    }
    file.Close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    card.Stop();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (!what.empty() && what != "search" && what != "update") {
        std::fprintf(stderr, "usage: %s [search|update]\n", argv[0]);
        return 2;
    }
    int result = 0;
    if (what.empty() || what == "search")
        result |= SearchBench();
    if (what.empty() || what == "update")
        result |= UpdateBench();
    return result;
}
