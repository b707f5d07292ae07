// The fixture's window searches on an X server where other windows open
// and close all the time, as on a loaded machine: xdotool dies of an X error
// (BadWindow) when a window it reads vanishes while it walks the tree, and
// its exit status does not tell that from "no such window". A window that
// stays must be found by every search and never be taken for gone; a window
// that went must be seen gone.
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "ProgramFixture.h"

namespace window_search_test {

using namespace oxprog;

// A top-level window named `name` on `connection`'s first screen, mapped.
xcb_window_t createNamedWindow(xcb_connection_t* connection, const std::string& name)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 40, 20, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(name.size()), name.data());
    xcb_map_window(connection, window);
    return window;
}

// Waits until the server has carried out every request sent on `connection`.
void roundTrip(xcb_connection_t* connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Batches of named windows created, mapped and destroyed again, one batch
// after another as fast as the server takes them, on a connection and a
// thread of their own.
class WindowChurn {
public:
    explicit WindowChurn(const std::string& display) : m_connection(xcb_connect(display.c_str(), nullptr))
    {
        if (!xcb_connection_has_error(m_connection))
            m_thread = std::thread([this] { run(); });
    }
    ~WindowChurn()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }
    bool running() const { return m_thread.joinable(); }
    // Batches the server has carried out.
    int batches() const { return m_batches.load(); }

private:
    void run()
    {
        std::array<xcb_window_t, 16> windows{};
        while (!m_stop) {
            for (xcb_window_t& window : windows)
                window = createNamedWindow(m_connection, "churn");
            // The server has made them before they go: a search may meet them.
            roundTrip(m_connection);
            for (xcb_window_t window : windows)
                xcb_destroy_window(m_connection, window);
            roundTrip(m_connection);
            ++m_batches;
        }
    }

    xcb_connection_t* m_connection;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_batches{0};
};

class WindowSearches : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = xServerToolMissing(); !missing.empty())
            OXTEST_MISSING() << missing;
        display = startXvfb(server, home.file("xvfb.txt"));
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        x = "DISPLAY=" + display + " ";
        connection = xcb_connect(display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        steady = createNamedWindow(connection, "steady");
        roundTrip(connection);
        churn = std::make_unique<WindowChurn>(display);
        ASSERT_TRUE(churn->running());
        // The churn is under way before the searches start.
        const int first = churn->batches();
        while (churn->batches() < first + 10)
            std::this_thread::yield();
    }
    void TearDown() override
    {
        churn.reset();
        if (connection)
            xcb_disconnect(connection);
    }

    oxtest::TempDir home;
    std::unique_ptr<Child> server;
    std::string display, x;
    xcb_connection_t* connection = nullptr;
    xcb_window_t steady = 0;
    std::unique_ptr<WindowChurn> churn;
};

TEST_F(WindowSearches, FindTheWindowThatStaysWhileOthersComeAndGo)
{
    const std::string steadyId = std::to_string(steady);
    const int batchesBefore = churn->batches();
    int missed = 0;
    for (int i = 0; i < 40; ++i) {
        const std::vector<std::string> found = findWindows(x, "--name '^steady$'");
        if (found != std::vector<std::string>{steadyId})
            ++missed;
        if (waitForWindow(x, "--name '^steady$'") != steadyId)
            ++missed;
    }
    EXPECT_EQ(missed, 0) << "searches that did not find the window that stayed";
    EXPECT_GT(churn->batches(), batchesBefore + 100) << "the other windows did not come and go meanwhile";
    EXPECT_FALSE(waitWindowsGone(x, "--name '^steady$'", 2)) << "the window that stayed was taken for gone";
}

TEST_F(WindowSearches, SeeAWindowGoOnceItHasClosed)
{
    xcb_destroy_window(connection, steady);
    roundTrip(connection);
    EXPECT_TRUE(waitWindowsGone(x, "--name '^steady$'"));
    EXPECT_TRUE(findWindows(x, "--name '^steady$'").empty());
}

// A server that answers no search within the time given (stopped, as a
// starved one on a loaded machine): its windows are neither found nor taken
// for gone, and once it answers again the window is found.
TEST_F(WindowSearches, ASearchTheServerDoesNotAnswerInTimeFindsNothingGone)
{
    churn.reset();
    server->signal(SIGSTOP);
    const bool gone = waitWindowsGone(x, "--name '^steady$'", 2);
    const WindowSearch unanswered = searchWindows(x, "--name '^steady$'", false, 1);
    server->signal(SIGCONT);
    EXPECT_FALSE(gone) << "the window of a stopped server was taken for gone";
    EXPECT_FALSE(unanswered.answered);
    EXPECT_EQ(waitForWindow(x, "--name '^steady$'"), std::to_string(steady));
}

} // namespace window_search_test
