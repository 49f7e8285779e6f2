#include "shell/event_loop.h"

#include <glib.h>

#include <memory>

namespace shell {
namespace {

// A source that is ready once at its ready time, only to wake the iteration
// that waits for it.
gboolean wake_once(GSource* source, GSourceFunc, gpointer) {
    g_source_set_ready_time(source, -1);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs wake_funcs = {nullptr, nullptr, wake_once, nullptr, nullptr, nullptr};

struct DestroySource {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

} // namespace

void run_events_for(std::chrono::milliseconds duration) {
    // Monotonic microseconds, the clock of std::chrono::steady_clock too.
    const gint64 end = g_get_monotonic_time() + std::chrono::microseconds(duration).count();
    GMainContext* context = g_main_context_default();
    std::unique_ptr<GSource, DestroySource> wake(g_source_new(&wake_funcs, sizeof(GSource)));
    g_source_set_ready_time(wake.get(), end);
    g_source_attach(wake.get(), context);
    while (g_get_monotonic_time() < end)
        g_main_context_iteration(context, TRUE);
}

} // namespace shell
