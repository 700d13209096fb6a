// Every test program keeps the records of the vx418ctl runs and rack windows it starts in a
// ledger of its own, removed when it ends: test programs that CTest runs side by side never write
// one file at once (a loaded machine could make one wait past the ledger's busy time, and its
// record would be lost), and no test sees the records another test left of its cards.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

class PrivateLedger {
public:
    PrivateLedger() {
        const char* given = std::getenv("VX418_LEDGER");
        const std::string pid = std::to_string(::getpid());
        if (given == nullptr || *given == '\0') {
            // Run by hand: never the user's own ledger.
            const char* tmp = std::getenv("TMPDIR");
            m_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vx418-test-ledger-" +
                     pid + ".sqlite";
        } else if (std::string(given) == "off") {
            return;
        } else {
            // The build tree's file for the label, with this program's id: label_ledger-1234.sqlite.
            m_path = given;
            const std::string suffix = ".sqlite";
            const bool hasSuffix = m_path.size() > suffix.size() &&
                                   m_path.compare(m_path.size() - suffix.size(), suffix.size(), suffix) == 0;
            if (hasSuffix)
                m_path.insert(m_path.size() - suffix.size(), "-" + pid);
            else
                m_path += "-" + pid;
        }
        ::setenv("VX418_LEDGER", m_path.c_str(), 1);
    }
    ~PrivateLedger() {
        if (m_path.empty())
            return;
        for (const char* end : {"", "-wal", "-shm", "-journal"})
            std::remove((m_path + end).c_str());
    }
    PrivateLedger(const PrivateLedger&) = delete;
    PrivateLedger& operator=(const PrivateLedger&) = delete;

private:
    std::string m_path;
};

const PrivateLedger g_privateLedger;

} // namespace
