#pragma once
// The dialogs a page raises in windows of their own: print and file choice.

#include <webkit2/webkit2.h>

namespace shell {

// Answers the print and file-choice requests of `view`'s pages with dialogs
// that neither run a loop of their own nor keep the page's window from being
// closed; closing the window, or a new page in it, closes them. One print
// dialog and one file dialog at a time: a print request while a print dialog
// is up is dropped, a file request is answered by the file dialog that is up.
// While a file dialog is up the page takes no presses. Call once per webview.
void handle_page_dialogs(WebKitWebView* view);

} // namespace shell
