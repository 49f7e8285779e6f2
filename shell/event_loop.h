#pragma once
// Waiting on the event loop's thread without stopping the loop.

#include <chrono>

namespace shell {

// Spends `duration` dispatching the main context's ready sources (the web
// engine's process start-up and messages among them) instead of sleeping the
// thread; returns no sooner than `duration` after the call. For a wait that
// runs on the event loop's thread, inside one of its sources, which is not
// dispatched again meanwhile.
void run_events_for(std::chrono::milliseconds duration);

} // namespace shell
