// Start-up that cannot open the link's socket: one box, and the dialog ends
// before it is ever shown. Runs in a child process whose descriptor limit
// leaves no room for the socket while the dialog starts.
#include "app/vx418dlg.h"
#include "dialog/fake_window.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

bool StartWithoutAFreeDescriptor() {
    FakeWindow window;
    vx418dlg dlg(window, LinkTiming{0, 0, 1, 200});
    window.Attach(&dlg);

    const int lowestFree = dup(0);
    if (lowestFree < 0)
        return false;
    close(lowestFree);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    dlg.OnInitDialog();
    setrlimit(RLIMIT_NOFILE, &saved);

    const auto& boxes = window.Boxes();
    return boxes.size() == 1 && boxes[0].text == L"UDP socket() error: " + std::to_wstring(EMFILE) &&
           boxes[0].caption == L"WSA Error" && boxes[0].icon == MsgIcon::Error &&
           window.EndResults() == std::vector<int>{dlgres::IDCANCEL};
}

TEST(DialogStartupDeathTest, SocketFailureShowsOneBoxAndEndsTheDialog) {
    if (kSanitizedBuild)
        GTEST_SKIP()
            << "the sanitizers' runtime needs free descriptors of its own; the normal build runs this test";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(StartWithoutAFreeDescriptor() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
