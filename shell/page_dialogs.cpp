#include "shell/page_dialogs.h"

#include "shell/gobject_ptr.h"

#include <gtk/gtkunixprint.h>

#include <memory>
#include <utility>
#include <vector>

namespace shell {
namespace {

// An open dialog and the page's request that it answers.
template <typename Request> struct OpenDialog {
    GtkWidget* window = nullptr; // owned by GTK's list of top-level windows
    GObjectPtr<Request> request;
};

// Lives as long as the webview.
struct PageDialogs {
    OpenDialog<WebKitPrintOperation> print;
    OpenDialog<WebKitFileChooserRequest> file;
};

// Shows a dialog modal to the page's window in a window group of its own.
// GTK confines a modal window's grab to its group, and while a grab lasts it
// drops a window manager's close of every other window of that group: in the
// default group, the page's window could not be closed while the dialog is up.
void show_for_page(GtkWidget* dialog, WebKitWebView* view) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (gtk_widget_is_toplevel(toplevel))
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(toplevel));
    // The window holds its group.
    auto group = GObjectPtr<GtkWindowGroup>::adopt(gtk_window_group_new());
    gtk_window_group_add_window(group.get(), GTK_WINDOW(dialog));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
}

void on_print_response(GtkDialog* dialog, int response, gpointer data) {
    auto& open = *static_cast<OpenDialog<WebKitPrintOperation>*>(data);
    if (response == GTK_RESPONSE_OK) {
        auto* print = GTK_PRINT_UNIX_DIALOG(dialog);
        auto settings =
            GObjectPtr<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(print));
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(print))
            gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(open.request.get(), settings.get());
        webkit_print_operation_set_page_setup(open.request.get(),
                                              gtk_print_unix_dialog_get_page_setup(print));
        webkit_print_operation_print(open.request.get());
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void forget_print(GtkWidget*, gpointer data) {
    *static_cast<OpenDialog<WebKitPrintOperation>*>(data) = {};
}

// Replaces WebKit's own print dialog, which runs a loop of its own until it
// is answered. The page goes on at once; its print request is answered, or
// dropped, when the dialog is.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
    auto& open = static_cast<PageDialogs*>(data)->print;
    if (open.window)
        return TRUE;
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, nullptr);
    auto* print = GTK_PRINT_UNIX_DIALOG(dialog);
    // The options WebKit lays out itself, as its own dialog offers them.
    gtk_print_unix_dialog_set_manual_capabilities(
        print,
        GtkPrintCapabilities(GTK_PRINT_CAPABILITY_NUMBER_UP |
                             GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT | GTK_PRINT_CAPABILITY_PAGE_SET |
                             GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_COPIES |
                             GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE));
    gtk_print_unix_dialog_set_embed_page_setup(print, TRUE);
    // Fresh settings when the request has none, as in WebKit's own dialog:
    // the dialog's defaults (collated copies, for one) come from them.
    auto settings =
        GObjectPtr<GtkPrintSettings>::retain(webkit_print_operation_get_print_settings(operation));
    if (!settings)
        settings = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
    gtk_print_unix_dialog_set_settings(print, settings.get());
    if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
        gtk_print_unix_dialog_set_page_setup(print, setup);
    open = {dialog, GObjectPtr<WebKitPrintOperation>::retain(operation)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_print_response), &open);
    g_signal_connect(dialog, "destroy", G_CALLBACK(forget_print), &open);
    show_for_page(dialog, view);
    return TRUE;
}

// The paths of the chosen files.
std::vector<GCharPtr> chosen_paths(GtkFileChooser* chooser) {
    std::unique_ptr<GSList, FreeWith<GSList, g_slist_free>> list(
        gtk_file_chooser_get_filenames(chooser));
    std::vector<GCharPtr> paths;
    for (GSList* item = list.get(); item; item = item->next)
        paths.emplace_back(static_cast<gchar*>(item->data));
    return paths;
}

void on_file_response(GtkDialog* dialog, int response, gpointer data) {
    auto& open = *static_cast<OpenDialog<WebKitFileChooserRequest>*>(data);
    // Answered here, and only here: the dialog's end does not cancel it again.
    const auto request = std::exchange(open.request, {});
    if (response == GTK_RESPONSE_ACCEPT) {
        const std::vector<GCharPtr> paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
        std::vector<const gchar*> files;
        for (const GCharPtr& path : paths)
            files.push_back(path.get());
        files.push_back(nullptr);
        webkit_file_chooser_request_select_files(request.get(), files.data());
    } else {
        webkit_file_chooser_request_cancel(request.get());
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void forget_file_choice(GtkWidget*, gpointer data) {
    auto& open = *static_cast<OpenDialog<WebKitFileChooserRequest>*>(data);
    if (open.request) // closed with its page, unanswered
        webkit_file_chooser_request_cancel(open.request.get());
    open = {};
}

// Makes the dialog answer `request`, with its choices. The request it
// answered before, if any, is one the engine has dropped: it is let go.
void answer_with(GtkWidget* dialog, OpenDialog<WebKitFileChooserRequest>& open,
                 WebKitFileChooserRequest* request) {
    if (const auto dropped = std::exchange(open.request, {}))
        webkit_file_chooser_request_cancel(dropped.get());
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    gtk_window_set_title(GTK_WINDOW(dialog), multiple ? "Select Files" : "Select File");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // The property, since it takes no filter as well, and a request may have none.
    g_object_set(chooser, "filter", webkit_file_chooser_request_get_mime_types_filter(request),
                 nullptr);
    const gchar* const* selected = webkit_file_chooser_request_get_selected_files(request);
    if (selected && selected[0])
        gtk_file_chooser_select_filename(chooser, selected[0]);
    open = {dialog, GObjectPtr<WebKitFileChooserRequest>::retain(request)};
}

// Replaces WebKit's own file dialog, which is modal in the default window
// group; the same choices otherwise.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer data) {
    auto& open = static_cast<PageDialogs*>(data)->file;
    // WebKit asks again only once it has dropped the last request: the dialog
    // that is up answers the new one.
    if (open.window) {
        answer_with(open.window, open, request);
        return TRUE;
    }
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    answer_with(dialog, open, request);
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), &open);
    g_signal_connect(dialog, "destroy", G_CALLBACK(forget_file_choice), &open);
    show_for_page(dialog, view);
    return TRUE;
}

// While a file dialog is up the page takes no press, as under any modal
// dialog. A page whose file input is activated again replaces the input's
// request inside the web process, but WebKit sends no new one while the
// first is unanswered: the files chosen in the dialog would reach nothing.
gboolean hold_presses(GtkWidget*, GdkEvent* event, gpointer data) {
    if (!static_cast<PageDialogs*>(data)->file.window)
        return FALSE;
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_TOUCH_BEGIN:
        return TRUE;
    default:
        return FALSE;
    }
}

// The page's dialogs go with its webview.
void close_dialogs(GtkWidget*, gpointer data) {
    auto& dialogs = *static_cast<PageDialogs*>(data);
    for (GtkWidget* window : {dialogs.print.window, dialogs.file.window})
        if (window)
            gtk_widget_destroy(window);
}

// A new page in the main frame leaves the last page's requests unanswerable:
// a print dialog would print the new page, a file dialog would answer nothing.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED)
        close_dialogs(nullptr, data);
}

} // namespace

void handle_page_dialogs(WebKitWebView* view) {
    auto* dialogs = attach_new<PageDialogs>(view, "tavimor-page-dialogs");
    g_signal_connect(view, "print", G_CALLBACK(on_print), dialogs);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), dialogs);
    g_signal_connect(view, "event", G_CALLBACK(hold_presses), dialogs);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), dialogs);
    g_signal_connect(view, "destroy", G_CALLBACK(close_dialogs), dialogs);
}

} // namespace shell
