// The dialogs a page raises in windows of their own, on the shell's real
// windows and webviews: they leave the page's window closable, and do what
// the user chose in them.
#include "gui_util.h"
#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/window.h"

#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The top-level windows of a GTK type.
std::vector<GtkWindow*> windows_of(GType type) {
    std::unique_ptr<GList, shell::FreeWith<GList, g_list_free>> list(gtk_window_list_toplevels());
    std::vector<GtkWindow*> found;
    for (GList* item = list.get(); item; item = item->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type))
            found.push_back(GTK_WINDOW(item->data));
    return found;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PageDialogs : public testing::Test {
protected:
    PageDialogs() : app_(std::make_shared<shell::detail::AppCore>()) {
        app_.core()->loop = g_main_loop_new(nullptr, FALSE);
        // A dialog that runs a loop of its own would keep a test inside it:
        // this notes such a loop and dismisses its dialog.
        probe_ = g_timeout_add(50, end_nested_loop, this);
    }
    ~PageDialogs() override {
        g_source_remove(probe_);
        for (GtkWindow* window : windows_of(GTK_TYPE_DIALOG))
            gtk_widget_destroy(GTK_WIDGET(window));
        g_main_loop_unref(app_.core()->loop);
    }

    WebKitWebView* open() {
        auto window =
            shell::WebviewWindowBuilder(app_, "main", shell::Url::parse("about:blank").value())
                .title("Tavimor")
                .build();
        EXPECT_TRUE(window) << window.error().description;
        WebKitWebView* view = app_.core()->windows.at("main")->webview;
        EXPECT_TRUE(gui_test::spin_until([&] {
            return !webkit_web_view_is_loading(view) &&
                   gtk_widget_get_mapped(GTK_WIDGET(app_.core()->windows.at("main")->window));
        }));
        return view;
    }

    // Closes the main window the way a window manager's close button does,
    // and tells whether it went.
    bool close_main_window() {
        gtk_window_close(app_.core()->windows.at("main")->window);
        return gui_test::spin_until([&] { return app_.core()->windows.empty(); });
    }

    static gboolean end_nested_loop(gpointer data) {
        auto& test = *static_cast<PageDialogs*>(data);
        if (g_main_depth() > 1) {
            test.nested_loop_ = true;
            for (GtkWindow* window : windows_of(GTK_TYPE_DIALOG))
                gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        }
        return G_SOURCE_CONTINUE;
    }

    shell::App app_;
    guint probe_ = 0;
    bool nested_loop_ = false;
};

TEST_F(PageDialogs, PrintRequestsShowOneDialogThatClosesWithTheWindow) {
    WebKitWebView* view = open();
    // print() returns once the shell has handled the request, so all three
    // have been handled when the script is done.
    EXPECT_EQ(gui_test::eval_json(view, "print(); print(); print(); 'printed'"), "\"printed\"");
    EXPECT_FALSE(nested_loop_) << "the print dialog ran a loop of its own";
    ASSERT_EQ(windows_of(GTK_TYPE_PRINT_UNIX_DIALOG).size(), 1u);
    GtkWindow* dialog = windows_of(GTK_TYPE_PRINT_UNIX_DIALOG)[0];
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    ASSERT_TRUE(gui_test::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));

    EXPECT_TRUE(close_main_window()) << "the close was dropped while the print dialog was up";
    EXPECT_TRUE(windows_of(GTK_TYPE_PRINT_UNIX_DIALOG).empty());
}

TEST_F(PageDialogs, PrintDialogPrintsThePageWithTheChosenSettings) {
    WebKitWebView* view = open();
    gui_test::eval_json(view, "document.body.textContent = 'a page to print'; print()");
    ASSERT_FALSE(nested_loop_) << "the print dialog ran a loop of its own";
    ASSERT_EQ(windows_of(GTK_TYPE_PRINT_UNIX_DIALOG).size(), 1u);
    auto* dialog = GTK_PRINT_UNIX_DIALOG(windows_of(GTK_TYPE_PRINT_UNIX_DIALOG)[0]);

    // What a user chooses: GTK's print-to-file printer, and where the file goes.
    const std::filesystem::path output =
        std::filesystem::path(TAVIMOR_BINARY_DIR) / "page-dialogs-print.pdf";
    std::filesystem::remove(output);
    auto settings = shell::GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), "Print to File");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    const std::string uri = "file://" + output.string();
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
    gtk_print_unix_dialog_set_settings(dialog, settings.get());
    ASSERT_TRUE(gui_test::spin_until([&] {
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
        return printer && std::string(gtk_printer_get_name(printer)) == "Print to File";
    }));

    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    EXPECT_TRUE(windows_of(GTK_TYPE_PRINT_UNIX_DIALOG).empty());
    EXPECT_TRUE(gui_test::spin_until([&] {
        const std::string pdf = file_text(output);
        return pdf.starts_with("%PDF") && pdf.find("%%EOF") != std::string::npos;
    })) << "no PDF at "
        << output;
    std::filesystem::remove(output);
}

// A file input; a script run through the webview acts with a user gesture,
// which is what opens a file dialog.
constexpr char kClickFileInput[] = R"js(
    if (!window.input) {
        window.input = document.createElement('input');
        input.type = 'file';
        document.body.append(input);
    }
    input.click();
    'clicked')js";

// Picks `chosen` in the dialog as a user would and expects the page's file
// input of `view` to get it.
void choose(GtkFileChooser* dialog, const std::filesystem::path& chosen, WebKitWebView* view) {
    gtk_file_chooser_select_filename(dialog, chosen.c_str());
    ASSERT_TRUE(gui_test::spin_until([&] {
        shell::GCharPtr name(gtk_file_chooser_get_filename(dialog));
        return name && chosen == name.get();
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    EXPECT_TRUE(gui_test::spin_until([&] {
        return gui_test::eval_json(view, "Array.from(input.files, (file) => file.name)") ==
               "[\"" + chosen.filename().string() + "\"]";
    }));
}

TEST_F(PageDialogs, FileDialogClosesWithTheWindow) {
    WebKitWebView* view = open();
    gui_test::eval_json(view, kClickFileInput);
    ASSERT_TRUE(gui_test::spin_until([&] {
        auto dialogs = windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG);
        return dialogs.size() == 1 && gtk_widget_get_mapped(GTK_WIDGET(dialogs[0]));
    }));
    EXPECT_TRUE(close_main_window()) << "the close was dropped while the file dialog was up";
    EXPECT_TRUE(windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty());
}

TEST_F(PageDialogs, FileDialogGivesThePageWhatTheUserChose) {
    const std::filesystem::path chosen =
        std::filesystem::path(TAVIMOR_BINARY_DIR) / "page-dialogs-chosen.txt";
    std::ofstream(chosen) << "chosen\n";
    WebKitWebView* view = open();
    gui_test::eval_json(view, "document.body.innerHTML = '<input id=input type=file multiple "
                              "accept=text/plain>'; 1");
    auto dialog_for_click = [&]() -> GtkFileChooser* {
        gui_test::eval_json(view, kClickFileInput);
        gui_test::spin_until([&] { return windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG).size() == 1; });
        auto dialogs = windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG);
        return dialogs.size() == 1 ? GTK_FILE_CHOOSER(dialogs[0]) : nullptr;
    };

    // A dismissed dialog answers the page: the next click opens another.
    GtkFileChooser* dialog = dialog_for_click();
    ASSERT_TRUE(dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty());

    dialog = dialog_for_click();
    ASSERT_TRUE(dialog) << "the dismissed dialog left the page's request unanswered";
    // The input's options reach the dialog.
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(dialog));
    EXPECT_TRUE(gtk_file_chooser_get_filter(dialog));
    choose(dialog, chosen, view);
    std::filesystem::remove(chosen);
}

// The requests of a page go with it: a print dialog left up would print the
// next page, and a file dialog would answer nothing and keep the next page's
// file inputs from asking.
TEST_F(PageDialogs, DialogsCloseWhenANewPageComes) {
    const std::filesystem::path chosen =
        std::filesystem::path(TAVIMOR_BINARY_DIR) / "page-dialogs-next-page.txt";
    std::ofstream(chosen) << "chosen\n";
    WebKitWebView* view = open();
    gui_test::eval_json(view, "print(); 1");
    gui_test::eval_json(view, kClickFileInput);
    ASSERT_TRUE(gui_test::spin_until([&] {
        return windows_of(GTK_TYPE_PRINT_UNIX_DIALOG).size() == 1 &&
               windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG).size() == 1;
    }));

    webkit_web_view_load_html(view, "<p>the next page</p>", "about:blank");
    ASSERT_TRUE(gui_test::spin_until([&] { return !webkit_web_view_is_loading(view); }));
    EXPECT_TRUE(windows_of(GTK_TYPE_PRINT_UNIX_DIALOG).empty());
    EXPECT_TRUE(windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty());

    // The next page's file input asks, and gets what the user chose.
    gui_test::eval_json(view, kClickFileInput);
    ASSERT_TRUE(gui_test::spin_until([&] {
        return windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG).size() == 1;
    })) << "the next page's file input got no dialog";
    auto* dialog = GTK_FILE_CHOOSER(windows_of(GTK_TYPE_FILE_CHOOSER_DIALOG)[0]);
    choose(dialog, chosen, view);
    std::filesystem::remove(chosen);
}

} // namespace
