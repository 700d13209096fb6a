// Benchmark: a rack updated through the real user path. The built `vx418ctl --cards FILE --yes
// --json update-firmware IMAGE` runs against ONE `vx418-cardsim` process serving N cards on
// loopback addresses 127.41.x.y, at the product's real pacing and port, for N = 1, 8, 32, 64, 128
// and 256 (512 and 1024 with --max-cards) with a 16 KiB image and for N = 1, 8 and 64 with the
// full 212992-byte one, each once on a quiet machine and once with one busy-loop process per core
// that it may run on, at the tool's own priority.
//
// It prints, per run: wall time and its ratio to one card's with the same image and load, cards
// failed (the JSON's card results), datagrams the kernel dropped (this network namespace's UDP
// receive-buffer counter, and the simulator's sockets apart), the tool's CPU per card and per
// datagram, the simulator's CPU, the tool's peak memory and what each added card costs, and the
// peak thread counts; at the end the same as a markdown table.
//
// It runs in a private network namespace of its own (it starts itself again under `unshare
// --net`, with `--user` when not root), so the counters are this run's alone and nothing it sends
// can leave the machine.
#include "bench_support.h"
#include "update/firmware_update.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::CardAddress;
using bench::CardMac;

constexpr const char* kPrivateEnv = "VX418_BENCH_PRIVATE";
constexpr std::size_t kSmallImage = 16384;
constexpr const char* kCardPortHex = ":A361"; // 41825 as /proc/net/udp writes it
const std::vector<std::size_t> kSmallCounts = {1, 8, 32, 64, 128, 256, 512, 1024};
const std::vector<std::size_t> kFullCounts = {1, 8, 64};

const char* const kUsage = "usage: vx418_bench_cards [--quick] [--max-cards N] [--cards N,N,...] "
                           "[--load quiet|loaded|both] [--image small|full|both]\n"
                           "  --quick        the 16 KiB image only (about 5 minutes instead of about 35)\n"
                           "  --max-cards N  leave out the runs with more than N cards (256 unless given; "
                           "512 and 1024 run with 1024)\n"
                           "  --cards LIST   only these counts of cards (one card always runs first, for the "
                           "ratio)\n"
                           "  --simulator-cores LIST  run the simulated cards on these cores (0,2-5), not on "
                           "the tool's\n"
                           "  --load L       quiet, loaded (a busy loop per core) or both (default)\n"
                           "  --image I      small (16 KiB), full (212992 bytes) or both (default)\n";

struct Run {
    std::size_t cards = 0;
    std::size_t image = 0;
    bool loaded = false;
    double wallS = 0;
    double ratio = 0;
    int exitCode = -1;
    std::size_t failed = 0;
    long long droppedTool = 0;
    long long droppedSim = 0;
    double toolCpuS = 0;
    long long datagrams = 0; // received on loopback by the tool and the simulator together
    double simCpuS = 0;
    long peakRssKiB = 0;
    long simRssKiB = 0;
    double rssPerAddedCardKiB = 0;
    bool hasRssPerAddedCard = false; // against one card's run with the same image and load
    int toolThreads = 0;
    int simThreads = 0;
};

// A child process started with execv; standard output to the given file (or a pipe).
// The cores the simulator runs on when they are given (--simulator-cores): the cards of a real rack
// have processors of their own, so the tool's cores need not serve them too.
std::optional<cpu_set_t> g_simulatorCores;

pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd, const cpu_set_t* cores = nullptr) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (cores != nullptr)
            ::sched_setaffinity(0, sizeof *cores, cores);
        if (outFd >= 0)
            ::dup2(outFd, 1);
        if (errFd >= 0)
            ::dup2(errFd, 2);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    return pid;
}

// A value from /proc/<pid>/status ("Threads", "VmHWM"); -1 when gone.
long StatusValue(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return -1;
}

// User plus system CPU of a running process, in seconds.
double ProcessCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::strtod(field.c_str(), nullptr);
        if (i == 15)
            break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A count of this namespace's UDP statistics ("RcvbufErrors", "InDatagrams").
long long UdpCounter(const std::string& counter) {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp:", 0) == 0) {
            if (names.empty())
                names = line;
            else
                values = line;
        }
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
        if (name == counter)
            return std::strtoll(value.c_str(), nullptr, 10);
    }
    return 0;
}

// Drops counted on the sockets bound to the card port on a card's address (the simulator's).
long long SimulatorSocketDrops() {
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line); // header
    long long drops = 0;
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() < 13 || local.substr(8) != kCardPortHex || local.substr(0, 8) == "00000000")
            continue;
        std::string last, field;
        while (fields >> field)
            last = field;
        drops += std::strtoll(last.c_str(), nullptr, 10);
    }
    return drops;
}

// Datagrams dropped for a full receive buffer in this namespace.
long long ReceiveBufferErrors() {
    return UdpCounter("RcvbufErrors");
}

// The cores this process may run on (those of its affinity mask, as taskset sets it), at least 1.
int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Cards whose result in the run's JSON is not success (exit code 0); every card when the JSON
// lacks some of them.
std::size_t FailedCards(const std::string& json, std::size_t cards) {
    const std::size_t list = json.find("\"cards\"");
    if (list == std::string::npos)
        return cards;
    std::size_t seen = 0, failed = 0;
    for (std::size_t at = json.find("\"exit_code\":", list); at != std::string::npos;
         at = json.find("\"exit_code\":", at + 1)) {
        std::size_t digit = at + 12;
        while (digit < json.size() && json[digit] == ' ')
            ++digit;
        ++seen;
        failed += std::strtol(json.c_str() + digit, nullptr, 10) != 0;
    }
    return seen < cards ? failed + (cards - seen) : failed;
}

class Load {
public:
    void Start(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    void Stop() {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        m_pids.clear();
    }
    ~Load() { Stop(); }

private:
    std::vector<pid_t> m_pids;
};

struct Simulator {
    pid_t pid = -1;
    FILE* output = nullptr; // kept open until it stops, so that it never blocks writing

    void Stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output != nullptr)
            std::fclose(output);
        pid = -1;
        output = nullptr;
    }
};

// Starts the simulator for count cards and waits until every card listens; false when it could not.
bool StartSimulator(std::size_t count, const std::string& folder, Simulator& sim) {
    std::vector<std::string> args = {VX418_CARDSIM_PATH};
    for (std::size_t first = 0; first < count; first += 254) {
        const std::size_t last = std::min(count, first + 254) - 1;
        args.push_back("--addresses");
        args.push_back(CardAddress(first) + "-" + CardAddress(last));
    }
    int out[2];
    if (::pipe(out) != 0)
        return false;
    const int err = ::open((folder + "/cardsim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    sim.pid = Spawn(args, out[1], err, g_simulatorCores ? &*g_simulatorCores : nullptr);
    ::close(out[1]);
    ::close(err);
    sim.output = ::fdopen(out[0], "r");
    std::size_t listening = 0;
    char line[256];
    while (sim.output != nullptr && listening < count && std::fgets(line, sizeof line, sim.output) != nullptr)
        listening += std::strstr(line, "listening") != nullptr;
    if (listening < count) {
        std::fprintf(stderr, "the simulator did not start: see %s/cardsim.err\n", folder.c_str());
        sim.Stop();
        return false;
    }
    return true;
}

std::optional<Run> Measure(std::size_t count, std::size_t size, bool loaded, const std::string& folder) {
    Run run;
    run.cards = count;
    run.image = size;
    run.loaded = loaded;
    const std::string image = folder + "/image_" + std::to_string(size) + ".bin";
    {
        const std::string bytes = bench::ImageBytes(size);
        std::ofstream(image, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string cardsFile = folder + "/cards.csv";
    {
        std::ofstream cards(cardsFile);
        cards << "mac,ip\n";
        for (std::size_t i = 0; i < count; ++i)
            cards << CardMac(i) << "," << CardAddress(i) << "\n";
    }
    Simulator simulator;
    if (!StartSimulator(count, folder, simulator))
        return std::nullopt;
    const pid_t sim = simulator.pid;
    Load load;
    if (loaded)
        load.Start(UsableCores());

    const long long bufferErrorsBefore = ReceiveBufferErrors();
    const long long datagramsBefore = UdpCounter("InDatagrams");
    const long long simDropsBefore = SimulatorSocketDrops();
    const double simCpuBefore = ProcessCpu(sim);
    const std::string jsonPath = folder + "/run.json";
    const int out = ::open(jsonPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((folder + "/run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    const pid_t tool =
        Spawn({VX418CTL_PATH, "--cards", cardsFile, "--yes", "--json", "update-firmware", image}, out, err);
    ::close(out);
    ::close(err);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(tool, &status, WNOHANG, &usage);
        if (done == tool)
            break;
        run.toolThreads = std::max<int>(run.toolThreads, static_cast<int>(StatusValue(tool, "Threads")));
        run.simThreads = std::max<int>(run.simThreads, static_cast<int>(StatusValue(sim, "Threads")));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.simCpuS = ProcessCpu(sim) - simCpuBefore;
    run.droppedSim = SimulatorSocketDrops() - simDropsBefore;
    run.droppedTool = ReceiveBufferErrors() - bufferErrorsBefore - run.droppedSim;
    run.datagrams = UdpCounter("InDatagrams") - datagramsBefore;
    run.simRssKiB = StatusValue(sim, "VmHWM");
    load.Stop();
    simulator.Stop();

    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.failed = FailedCards(ReadFile(jsonPath), count);
    run.toolCpuS = bench::CpuSeconds(rusage{}, usage);
    run.peakRssKiB = usage.ru_maxrss;
    return run;
}

std::string Image(std::size_t size) {
    return size == kSmallImage ? "16 KiB" : std::to_string(size) + " B";
}

// The tool's CPU per datagram of the run (sent or received), in microseconds.
double MicrosecondsPerDatagram(const Run& r) {
    return r.datagrams > 0 ? 1e6 * r.toolCpuS / static_cast<double>(r.datagrams) : 0;
}

void PrintRun(const Run& r) {
    std::printf("cards %3zu  image %-8s %-6s  wall %7.1f s  ratio %5.3f  exit %d  failed %zu  dropped %lld "
                "(sim %lld)  tool cpu %.2f s (%.3f %% of a core per card, %.1f us per datagram of %lld)  "
                "sim cpu %.2f s  tool rss %ld KiB (%s per added card)  sim rss %ld KiB  threads %d / %d\n",
                r.cards, Image(r.image).c_str(), r.loaded ? "loaded" : "quiet", r.wallS, r.ratio, r.exitCode,
                r.failed, r.droppedTool + r.droppedSim, r.droppedSim, r.toolCpuS,
                100.0 * r.toolCpuS / r.wallS / static_cast<double>(r.cards), MicrosecondsPerDatagram(r),
                r.datagrams, r.simCpuS, r.peakRssKiB,
                !r.hasRssPerAddedCard
                    ? "-"
                    : (std::to_string(static_cast<long>(r.rssPerAddedCardKiB)) + " KiB").c_str(),
                r.simRssKiB, r.toolThreads, r.simThreads);
    std::fflush(stdout);
}

void PrintTable(const std::vector<Run>& runs) {
    std::printf(
        "\n| cards | image | load | wall | ratio to 1 card | cards failed (exit) | datagrams dropped "
        "(tool / simulator) | tool CPU per card (share of a core) | tool CPU per datagram | simulator CPU | "
        "tool peak RSS (per added card) | threads (tool / simulator) |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Run& r : runs) {
        const double perCard = r.toolCpuS / static_cast<double>(r.cards);
        std::printf("| %zu | %s | %s | %.1f s | %.3f | %zu (%d) | %lld / %lld | %.3f s (%.3f %%) | %.1f us | "
                    "%.2f s | "
                    "%ld KiB (%s) | %d / %d |\n",
                    r.cards, Image(r.image).c_str(), r.loaded ? "loaded" : "quiet", r.wallS, r.ratio,
                    r.failed, r.exitCode, r.droppedTool, r.droppedSim, perCard, 100.0 * perCard / r.wallS,
                    MicrosecondsPerDatagram(r), r.simCpuS, r.peakRssKiB,
                    !r.hasRssPerAddedCard
                        ? "-"
                        : (std::to_string(static_cast<long>(r.rssPerAddedCardKiB)) + " KiB").c_str(),
                    r.toolThreads, r.simThreads);
    }
    std::fflush(stdout);
}

// Starts this program again in a private network namespace; returns only when that is not possible.
void EnterPrivateNetwork(char** argv) {
    if (std::getenv(kPrivateEnv) != nullptr) {
        if (std::system("ip link set lo up") != 0)
            std::fprintf(stderr, "note: could not bring loopback up in the private namespace\n");
        return;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    ::setenv(kPrivateEnv, "1", 1);
    std::vector<std::string> args = {"unshare", "--net"};
    if (::geteuid() != 0) {
        args.push_back("--user");
        args.push_back("--map-root-user");
    }
    std::string probe;
    for (const std::string& arg : args)
        probe += arg + " ";
    if (std::system((probe + "true 2>/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "note: no private network namespace here; running on this machine's loopback\n");
        ::unsetenv(kPrivateEnv);
        return;
    }
    args.push_back("--");
    args.push_back(self);
    for (char** arg = argv + 1; *arg != nullptr; ++arg)
        args.push_back(*arg);
    std::vector<char*> list;
    for (std::string& arg : args)
        list.push_back(arg.data());
    list.push_back(nullptr);
    std::fflush(stdout);
    ::execvp("unshare", list.data());
    ::unsetenv(kPrivateEnv);
}

} // namespace

int main(int argc, char** argv) {
    std::size_t maxCards = 256;
    std::vector<std::size_t> onlyCounts; // empty: every count up to maxCards
    bool small = true, full = true, quiet = true, loaded = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--quick") {
            full = false;
        } else if (arg == "--max-cards" && !value.empty()) {
            maxCards = std::strtoul(value.c_str(), nullptr, 10);
            ++i;
        } else if (arg == "--cards" && !value.empty()) {
            std::istringstream list(value);
            for (std::string count; std::getline(list, count, ',');)
                onlyCounts.push_back(std::strtoul(count.c_str(), nullptr, 10));
            maxCards = std::max(maxCards, *std::max_element(onlyCounts.begin(), onlyCounts.end()));
            ++i;
        } else if (arg == "--load" && (value == "quiet" || value == "loaded" || value == "both")) {
            quiet = value != "loaded";
            loaded = value != "quiet";
            ++i;
        } else if (arg == "--simulator-cores" && !value.empty()) {
            cpu_set_t cores;
            CPU_ZERO(&cores);
            std::istringstream list(value);
            for (std::string range; std::getline(list, range, ',');) {
                const std::size_t dash = range.find('-');
                const unsigned long first = std::strtoul(range.c_str(), nullptr, 10);
                const unsigned long last =
                    dash == std::string::npos ? first : std::strtoul(range.c_str() + dash + 1, nullptr, 10);
                for (unsigned long core = first; core <= last && core < CPU_SETSIZE; ++core)
                    CPU_SET(core, &cores);
            }
            g_simulatorCores = cores;
            ++i;
        } else if (arg == "--image" && (value == "small" || value == "full" || value == "both")) {
            small = value != "full";
            full = full && value != "small";
            ++i;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    EnterPrivateNetwork(argv);

    char folderTemplate[] = "/tmp/vx418_bench_cards_XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (folder == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("vx418ctl --cards against one vx418-cardsim process on loopback; files in %s\n", folder);
    std::vector<Run> runs;
    int failed = 0;
    for (const bool withLoad : {false, true}) {
        if ((withLoad && !loaded) || (!withLoad && !quiet))
            continue;
        for (const bool fullImage : {false, true}) {
            if ((fullImage && !full) || (!fullImage && !small))
                continue;
            const std::size_t size = fullImage ? FIRMWARE_AREA_SIZE : kSmallImage;
            std::optional<Run> one;
            for (const std::size_t count : fullImage ? kFullCounts : kSmallCounts) {
                const bool chosen =
                    onlyCounts.empty() || count == 1 ||
                    std::find(onlyCounts.begin(), onlyCounts.end(), count) != onlyCounts.end();
                if (count > maxCards || !chosen)
                    continue;
                std::optional<Run> run = Measure(count, size, withLoad, folder);
                if (!run) {
                    failed = 1;
                    continue;
                }
                if (count == 1)
                    one = run;
                run->ratio = one ? run->wallS / one->wallS : 0;
                run->hasRssPerAddedCard = one && count > 1;
                if (run->hasRssPerAddedCard)
                    run->rssPerAddedCardKiB = static_cast<double>(run->peakRssKiB - one->peakRssKiB) /
                                              static_cast<double>(count - 1);
                failed |= run->failed != 0 || run->exitCode != 0;
                PrintRun(*run);
                runs.push_back(*run);
            }
        }
    }
    PrintTable(runs);
    return failed;
}
