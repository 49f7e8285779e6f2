// tavimor-desktop: the Tavimor web application as one desktop program.

#include "context/application_context.h"
#include "context/asset_table.h"
#include "shell/app.h"
#include "src/context_thread.h"
#include "src/descriptors.h"
#include "src/fatal.h"
#include "src/launcher.h"
#include "src/server_process.h"
#include "src/signals.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Builds the application context on its own thread and waits for it; any
// failure ends the program before the shell runs.
shell::ApplicationContext inner(std::unique_ptr<shell::Assets> assets) {
    auto outcome = launcher::build_on_context_thread(
        std::move(assets), [](std::unique_ptr<shell::Assets> table) {
            return context::build_application_context(std::move(table));
        });
    if (outcome.start_error)
        launcher::fatal("failed to spawn a thread with an 8 MiB stack to create the application "
                        "context",
                        *outcome.start_error);
    if (!outcome.context) {
        // The failure itself was reported on the context thread.
        std::fputs("the application context could not be created\n", stderr);
        std::exit(launcher::kFatalStatus);
    }
    return std::move(*outcome.context);
}

} // namespace

int main() {
    // First of all, before any library sets a signal's disposition or anything
    // here opens a descriptor.
    const launcher::IgnoredSignals ignored = launcher::IgnoredSignals::record();
    launcher::restore_child_signal();
    launcher::end_server_group_with_program(ignored);
    launcher::open_missing_standard_streams();
    launcher::keep_inherited_descriptors_from_children();

    shell::Builder builder;
    builder.manage<launcher::ServerProcess>();
    builder.manage<launcher::IgnoredSignals>(ignored);
    builder.setup(launcher::launch_server_and_window);

    shell::ApplicationContext app_context = inner(context::make_asset_table());

    shell::Error error = std::move(builder).run(std::move(app_context));
    launcher::fatal("error while running Tavimor desktop app", error.description);
}
