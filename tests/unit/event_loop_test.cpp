#include "shell/event_loop.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

struct Counts {
    int step = 0;  // entries into the source that pauses
    int other = 0; // dispatches of another source meanwhile
    std::chrono::steady_clock::duration paused{};
    GMainLoop* loop = nullptr;
};

// A pause inside a source, as the start-up step's wait is: the other ready
// sources run, the pausing one is not entered again, and the pause lasts its
// whole length.
TEST(EventLoop, PauseRunsOtherSourcesButNotItsOwnAndLastsItsLength) {
    Counts counts;
    counts.loop = g_main_loop_new(nullptr, FALSE);
    const guint step = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto& counts = *static_cast<Counts*>(data);
            ++counts.step;
            const auto start = std::chrono::steady_clock::now();
            shell::run_events_for(120ms);
            counts.paused = std::chrono::steady_clock::now() - start;
            g_main_loop_quit(counts.loop);
            return G_SOURCE_CONTINUE; // would be entered again if it could
        },
        &counts, nullptr);
    const guint other = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            ++static_cast<Counts*>(data)->other;
            return G_SOURCE_CONTINUE;
        },
        &counts);
    g_main_loop_run(counts.loop);
    g_source_remove(step);
    g_source_remove(other);
    g_main_loop_unref(counts.loop);

    EXPECT_EQ(counts.step, 1);
    EXPECT_GE(counts.other, 1);
    EXPECT_GE(counts.paused, 120ms);
}

} // namespace
