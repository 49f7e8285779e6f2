#include "shell/app.h"

#include "shell/app_core.h"
#include "shell/paths.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

void* App::find_state(std::type_index type) const {
    auto found = core_->state.find(type);
    if (found == core_->state.end()) {
        std::fprintf(stderr, "state of type %s is not managed by the application\n", type.name());
        std::abort();
    }
    return found->second.get();
}

Result<std::filesystem::path> App::resource_dir() const {
    return resource_dir_for(current_path_environment(), core_->context.package_info.name);
}

Result<std::filesystem::path> App::app_data_dir() const {
    return data_dir_for(current_path_environment(), core_->context.config.identifier);
}

const ApplicationContext& App::context() const {
    return core_->context;
}

namespace {

// The window icon for every window that sets none of its own.
void set_default_window_icon(const std::optional<Icon>& icon) {
    if (!icon || icon->rgba.size() < std::size_t(icon->width) * icon->height * 4)
        return;
    // The pixels are compiled-in data, so the pixbuf refers to them in place.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                 int(icon->height), int(icon->width) * 4, nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
}

// GDK's own handler ends the process with _exit, which runs no code of the
// program's. quick_exit runs what the program registered for such an end
// (at_quick_exit) and nothing of the libraries, whose exit handlers could
// touch the lost display again.
int on_display_lost(Display*) {
    std::fputs("the connection to the display was lost\n", stderr);
    std::quick_exit(1);
}

void end_quickly_when_the_display_is_lost() {
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        XSetIOErrorHandler(on_display_lost);
}

struct StartUp {
    std::shared_ptr<detail::AppCore> core;
    SetupStep setup;
};

gboolean run_start_up(gpointer data) {
    auto& start = *static_cast<StartUp*>(data);
    if (start.core->context.assets)
        start.core->context.assets->prepare();
    App app(start.core);
    if (auto error = start.setup(app)) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     error->description.c_str());
        std::exit(101);
    }
    return G_SOURCE_REMOVE;
}

} // namespace

Error Builder::run(ApplicationContext context) && {
    if (!gtk_init_check(nullptr, nullptr))
        return Error{"failed to initialise GTK: cannot open the display"};
    end_quickly_when_the_display_is_lost();

    auto core = std::make_shared<detail::AppCore>();
    core->context = std::move(context);
    core->state = std::move(state_);
    set_default_window_icon(core->context.default_window_icon);
    // Asked now, so that the answer is there when the first window is made.
    core->color_scheme = std::make_unique<ColorSchemeWatcher>(
        [weak = std::weak_ptr<detail::AppCore>(core)](Theme theme) {
            if (auto app = weak.lock())
                detail::follow_theme(*app, theme);
        });

    core->loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add_full(G_PRIORITY_HIGH, run_start_up, new StartUp{core, std::move(setup_)},
                    [](gpointer data) { delete static_cast<StartUp*>(data); });
    g_main_loop_run(core->loop);
    // The last window is gone.
    std::exit(0);
}

} // namespace shell
