// tavimor-desktop: the Tavimor web application as one desktop program.

#include "context/application_context.h"
#include "context/asset_table.h"
#include "shell/app.h"
#include "src/context_thread.h"
#include "src/fatal.h"
#include "src/launcher.h"
#include "src/server_process.h"

#include <cstdio>
#include <cstdlib>

int main() {
    shell::Builder builder;
    builder.manage<launcher::ServerProcess>();
    builder.setup(launcher::launch_server_and_window);

    auto outcome = launcher::build_on_context_thread(
        context::make_asset_table(), [](std::unique_ptr<shell::Assets> assets) {
            return context::build_application_context(std::move(assets));
        });
    if (outcome.start_error)
        launcher::fatal("failed to spawn a thread with an 8 MiB stack to create the application "
                        "context",
                        *outcome.start_error);
    if (!outcome.context) {
        std::fputs("the application context could not be created\n", stderr);
        std::exit(launcher::kFatalStatus);
    }

    shell::Error error = std::move(builder).run(std::move(*outcome.context));
    launcher::fatal("error while running Tavimor desktop app", error.description);
}
