#pragma once
// The command bridge: how the pages of a webview send commands to the shell.

#include "shell/command_authority.h"

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// Gives every page that `view` shows a way to send commands, and answers them
// after checking each against `authority`. Call once per webview, before it
// loads anything; `content` must be the view's own user content manager and
// serve no other webview, since a message does not say which webview sent it.
// `authority` must outlive the webview.
void install_command_bridge(WebKitWebView* view, WebKitUserContentManager* content,
                            std::string window_label, std::string webview_label,
                            CommandAuthority& authority);

} // namespace shell
