// How the shell answers each command a page sends, from the grant to the text.
#include "context/acl_data.h"
#include "shell/command_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two origins every test checks: a page served over http from a loopback port, and one from
// the app's own scheme; entries with local_origin set match the second, remote patterns match
// against the first's URL.
const shell::PageOrigin kServerPage{false, "http://127.0.0.1:43817/"};
const shell::PageOrigin kAppPage{true, "tavimor://localhost/index.html"};

// The built-in groups as the bridge registers them, with a channel fetch that
// answers a marker value.
shell::CommandHandlers groups() {
    // Each of the eight groups answers nullopt for every command, which run_command reports as
    // "Command <name after the bar> not found", e.g. "Command title not found" for
    // "plugin:window|title".
    shell::CommandHandlers handlers;
    for (const char* group :
         {"path", "event", "window", "webview", "app", "resources", "image", "menu"}) {
        handlers.groups.emplace(group, [](std::string_view, std::string_view) {
            return std::optional<shell::CommandReply>();
        });
    }
    // The channel group answers only "fetch", with the JSON string "fetched"; every other channel
    // command falls through to not found.
    handlers.groups.emplace("channel", [](std::string_view command, std::string_view) {
        return command == "fetch" ? std::optional(shell::CommandReply::value("\"fetched\""))
                                  : std::nullopt;
    });
    return handlers;
}

// "error:<text>" or "value:<json>", as the page would receive it.
std::string answer(const shell::CommandAuthority& authority, std::string_view name,
                   const shell::PageOrigin& origin, std::string_view window = "main",
                   std::string_view webview = "main") {
    // Every call carries "{}" as its arguments; the prefix folds reply.ok into the text, so one
    // string comparison checks both the outcome and the body.
    shell::CommandCall call{name, window, webview, origin};
    shell::CommandReply reply =
        shell::run_command(shell::decide_command(authority, call), "{}", groups());
    return (reply.ok ? "value:" : "error:") + reply.body;
}

// With the default authority only "plugin:channel|fetch" passes. From the server page every other
// name is refused by the ACL; from the app page, names without a group pass and then fail as not
// found, since groups() sets no application handler.
TEST(CommandDecision, EmptyGrantRefusesAllButTheChannelFetch) {
    struct Case {
        std::string name;
        std::string from_server;
        std::string from_app;
    };
    const std::vector<Case> cases = {
        {"plugin:window|title", "error:Command plugin:window|title not allowed by ACL",
         "error:Command plugin:window|title not allowed by ACL"},
        {"plugin:path|join", "error:Command plugin:path|join not allowed by ACL",
         "error:Command plugin:path|join not allowed by ACL"},
        {"plugin:event|listen", "error:Command plugin:event|listen not allowed by ACL",
         "error:Command plugin:event|listen not allowed by ACL"},
        {"plugin:app|version", "error:Command plugin:app|version not allowed by ACL",
         "error:Command plugin:app|version not allowed by ACL"},
        {"plugin:resources|close", "error:Command plugin:resources|close not allowed by ACL",
         "error:Command plugin:resources|close not allowed by ACL"},
        {"plugin:image|new", "error:Command plugin:image|new not allowed by ACL",
         "error:Command plugin:image|new not allowed by ACL"},
        {"plugin:menu|popup", "error:Command plugin:menu|popup not allowed by ACL",
         "error:Command plugin:menu|popup not allowed by ACL"},
        // In a default set, yet the grant names no default set.
        {"plugin:webview|get_all_webviews",
         "error:Command plugin:webview|get_all_webviews not allowed by ACL",
         "error:Command plugin:webview|get_all_webviews not allowed by ACL"},
        // No tray group is registered; refused all the same, before any lookup.
        {"plugin:tray|set_title", "error:Command plugin:tray|set_title not allowed by ACL",
         "error:Command plugin:tray|set_title not allowed by ACL"},
        {"greet", "error:Command greet not allowed by ACL", "error:Command greet not found"},
        // Without "|" the name has no group: an application command.
        {"plugin:window", "error:Command plugin:window not allowed by ACL",
         "error:Command plugin:window not found"},
        {"", "error:Command  not allowed by ACL", "error:Command  not found"},
        {"plugin:channel|fetch", "value:\"fetched\"", "value:\"fetched\""},
        {"plugin:channel|open", "error:Command plugin:channel|open not allowed by ACL",
         "error:Command plugin:channel|open not allowed by ACL"},
    };
    // One authority serves every case and both origins, so no decision leaves state that changes a
    // later one.
    auto authority = context::make_command_authority();
    for (const Case& c : cases) {
        EXPECT_EQ(answer(*authority, c.name, kServerPage), c.from_server) << c.name;
        EXPECT_EQ(answer(*authority, c.name, kAppPage), c.from_app) << c.name;
    }
}

// Builds one grant entry: the window and webview labels it covers, whether it covers the app
// origin, and the URL patterns of remote origins it covers.
shell::GrantEntry entry(std::vector<std::string> windows, std::vector<std::string> webviews,
                        bool local, std::vector<std::string> remote) {
    shell::GrantEntry e;
    e.windows = std::move(windows);
    e.webviews = std::move(webviews);
    e.local_origin = local;
    e.remote_origins = std::move(remote);
    return e;
}

// A grant with entries shows that the matching is real: by window or webview
// label, by origin, and with a denying entry outweighing any allowing one.
TEST(CommandDecision, GrantEntriesMatchByLabelAndOrigin) {
    // window|title and greet are allowed in window "main" from loopback http on any port;
    // path|join in webview "side" from the app origin; app|version in "main" from anywhere, yet
    // denied there for any http URL, so the denial wins for the server page.
    shell::ResolvedGrant grant;
    grant.allowed_commands["plugin:window|title"] = {
        entry({"main"}, {}, false, {"http://127.0.0.1:*/*"})};
    grant.allowed_commands["plugin:path|join"] = {entry({}, {"side"}, true, {})};
    grant.allowed_commands["greet"] = {entry({"main"}, {}, false, {"http://127.0.0.1:*/*"})};
    grant.allowed_commands["plugin:app|version"] = {entry({"main"}, {}, true, {"*"})};
    grant.denied_commands["plugin:app|version"] = {entry({"main"}, {}, false, {"http://*"})};
    shell::CommandAuthority authority(context::core_manifests(), std::move(grant));

    struct Case {
        std::string name;
        shell::PageOrigin origin;
        std::string window;
        std::string webview;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Allowed, reaches its group, which runs no such command.
        {"plugin:window|title", kServerPage, "main", "main", "error:Command title not found"},
        {"plugin:window|title", kServerPage, "other", "main",
         "error:Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title",
         {false, "http://localhost:43817/"},
         "main",
         "main",
         "error:Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", kAppPage, "main", "main",
         "error:Command plugin:window|title not allowed by ACL"},
        {"plugin:path|join", kAppPage, "other", "side", "error:Command join not found"},
        {"plugin:path|join", kServerPage, "other", "side",
         "error:Command plugin:path|join not allowed by ACL"},
        // Allowed from a server page; the application has no command handler.
        {"greet", kServerPage, "main", "main", "error:Command greet not found"},
        {"plugin:app|version", kAppPage, "main", "main", "error:Command version not found"},
        {"plugin:app|version", kServerPage, "main", "main",
         "error:Command plugin:app|version not allowed by ACL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(authority, c.name, c.origin, c.window, c.webview), c.expected)
            << c.name << " from " << c.origin.url << " in " << c.window << "/" << c.webview;
    }

    // The check reports which entries allowed the call; here it is the single window|title entry,
    // labelled by window "main".
    shell::AccessCheck access = authority.check("plugin:window|title", "main", "main", kServerPage);
    ASSERT_TRUE(access.allowed_by.has_value());
    ASSERT_EQ(access.allowed_by->size(), 1u);
    EXPECT_EQ(access.allowed_by->front().windows, std::vector<std::string>{"main"});
}

// A NUL byte neither ends a name nor leaves the exempt fetch's name with
// anything after it exempt: the grant and the texts see the whole name.
TEST(CommandDecision, NamesHoldingNulAreDecidedWhole) {
    using namespace std::string_literals;
    shell::ResolvedGrant grant;
    grant.allowed_commands["plugin:window|title"] = {entry({"main"}, {}, true, {"http://*"})};
    // A grant key with a NUL inside: only the exact name "greet\0x" matches it, never "greet".
    grant.allowed_commands["greet\0x"s] = {entry({"main"}, {}, true, {"http://*"})};
    shell::CommandAuthority authority(context::core_manifests(), std::move(grant));

    struct Case {
        std::string name;
        std::string from_server;
        std::string from_app;
    };
    // "plugin:channel|fetch\0x" is no longer exempt and has no grant, so it is refused; "greet\0x"
    // passes the grant and fails only for lack of a handler, while plain "greet" from the server
    // page is refused.
    const std::vector<Case> cases = {
        {"plugin:channel|fetch\0x"s, "error:Command plugin:channel|fetch\0x not allowed by ACL"s,
         "error:Command plugin:channel|fetch\0x not allowed by ACL"s},
        {"\0plugin:channel|fetch"s, "error:Command \0plugin:channel|fetch not allowed by ACL"s,
         "error:Command \0plugin:channel|fetch not found"s},
        {"plugin:channel|fetch", "value:\"fetched\"", "value:\"fetched\""},
        {"plugin:window|title\0x"s, "error:Command plugin:window|title\0x not allowed by ACL"s,
         "error:Command plugin:window|title\0x not allowed by ACL"s},
        {"plugin:window|title", "error:Command title not found", "error:Command title not found"},
        {"plugin:window\0|title"s, "error:Command plugin:window\0|title not allowed by ACL"s,
         "error:Command plugin:window\0|title not allowed by ACL"s},
        {"greet\0x"s, "error:Command greet\0x not found"s, "error:Command greet\0x not found"s},
        {"greet", "error:Command greet not allowed by ACL", "error:Command greet not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(authority, c.name, kServerPage), c.from_server) << c.name;
        EXPECT_EQ(answer(authority, c.name, kAppPage), c.from_app) << c.name;
    }
}

// With app_acl set, names without a group from the app origin also go through the grant: "greet"
// is refused, "allowed" passes and then fails as not found, and the channel fetch stays exempt.
TEST(CommandDecision, AppAclFlagChecksUnprefixedCommandsFromTheAppOrigin) {
    shell::ResolvedGrant grant;
    grant.app_acl = true;
    grant.allowed_commands["allowed"] = {entry({"main"}, {}, true, {})};
    shell::CommandAuthority authority(context::core_manifests(), std::move(grant));

    EXPECT_EQ(answer(authority, "greet", kAppPage), "error:Command greet not allowed by ACL");
    EXPECT_EQ(answer(authority, "allowed", kAppPage), "error:Command allowed not found");
    EXPECT_EQ(answer(authority, "plugin:channel|fetch", kAppPage), "value:\"fetched\"");
}

TEST(CommandDecision, ApplicationHandlerAndUnknownGroup) {
    shell::ResolvedGrant grant;
    grant.allowed_commands["plugin:tray|new"] = {entry({"main"}, {}, true, {})};
    shell::CommandAuthority authority(context::core_manifests(), std::move(grant));

    shell::CommandHandlers handlers = groups();
    // The application handler answers "echo" with its arguments unchanged as the value body, and
    // nullopt for every other name.
    handlers.app = [](std::string_view command, std::string_view args) {
        return command == "echo" ? std::optional(shell::CommandReply::value(std::string(args)))
                                 : std::nullopt;
    };
    auto run = [&](std::string_view name, std::string_view args) {
        shell::CommandCall call{name, "main", "main", kAppPage};
        return shell::run_command(shell::decide_command(authority, call), args, handlers);
    };
    shell::CommandReply echoed = run("echo", R"({"a":1})");
    EXPECT_TRUE(echoed.ok);
    EXPECT_EQ(echoed.body, R"({"a":1})");
    EXPECT_EQ(run("other", "{}").body, "Command other not found");
    // The tray command passes the grant, but with no tray group registered the reply names the
    // missing plugin rather than the command.
    EXPECT_EQ(run("plugin:tray|new", "{}").body, "Plugin tray not found");
}

// A "*" matches any run of characters, the empty run included, and the rest must match the whole
// text: "a*b*c" fails on "aXbYcZ" because the text must end in "c", and "127.0.0.1.evil" fails
// because the pattern needs ":" right after the address.
TEST(CommandDecision, UrlPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{
             {"http://127.0.0.1:*/*", "http://127.0.0.1:43817/", true},
             {"http://127.0.0.1:*/*", "http://127.0.0.1:43817/page?x=1", true},
             {"http://127.0.0.1:*/*", "https://127.0.0.1:43817/", false},
             {"http://127.0.0.1:*/*", "http://127.0.0.1.evil:1/", false},
             {"http://*", "http://", true},
             {"*", "", true},
             {"", "", true},
             {"", "x", false},
             {"a*b*c", "aXbYbZc", true},
             {"a*b*c", "aXbYcZ", false},
             {"exact", "exact", true},
             {"exact", "exactly", false},
         }) {
        EXPECT_EQ(shell::matches_pattern(c.pattern, c.text), c.matches)
            << c.pattern << " vs " << c.text;
    }
}

} // namespace
