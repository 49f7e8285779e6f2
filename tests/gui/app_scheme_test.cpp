// The application origin in a real webview: what it answers and how it is
// registered.
#include "app_view.h"
#include "context/asset_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the built start page byte for byte, in binary mode, so it can be compared with what the
// webview received; a file that cannot be opened gives an empty vector.
Bytes start_page_source() {
    std::ifstream in(std::string(TAVIMOR_SOURCE_DIR) + "/dist/index.html", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct MainResource {
    guint status = 0;
    std::string mime_type;
    std::optional<Bytes> body;
};

// Status and MIME type come from the response at once, but the body arrives asynchronously, so the
// main loop is spun until the callback marks the read done.
MainResource main_resource(WebKitWebView* view) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    const char* mime_type = webkit_uri_response_get_mime_type(response);
    struct Read {
        bool done = false;
        std::optional<Bytes> body;
    } read;
    webkit_web_resource_get_data(
        resource, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* read = static_cast<Read*>(data);
            gsize size = 0;
            // The data is released with g_free; a failed read gives null and leaves the body
            // empty, which then differs from any expected bytes.
            std::unique_ptr<guchar, shell::FreeWith<void, g_free>> bytes(
                webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &size,
                                                    nullptr));
            if (bytes)
                read->body = Bytes(bytes.get(), bytes.get() + size);
            read->done = true;
        },
        &read);
    gui_test::spin_until([&] { return read.done; });
    // A response without a MIME type reports an empty string instead of a null pointer.
    return {webkit_uri_response_get_status_code(response), mime_type ? mime_type : "", read.body};
}

// A port nobody listens on, so the start page's polls fail and it stays put.
std::string closed_port_query() {
    return "?port=" + std::to_string(gui_test::free_port());
}

TEST(AppScheme, ServesTheStartPageForTheRootAndForMissingPaths) {
    const auto assets = context::make_asset_table();
    gui_test::AppView app(*assets);
    for (const char* path : {"/", "/missing/file.js"}) {
        // For example "/missing/file.js" becomes the application origin, then that path, then
        // "?port=" and the closed port.
        const std::string uri = shell::kAppOrigin + std::string(path) + closed_port_query();
        ASSERT_TRUE(app.load(uri)) << uri;

        const MainResource resource = main_resource(app.view());
        EXPECT_EQ(resource.status, 200u) << path;
        EXPECT_EQ(resource.mime_type, "text/html") << path;
        EXPECT_EQ(resource.body, start_page_source()) << path;
        // Checking the title shows that the page was parsed as HTML and not only delivered.
        EXPECT_TRUE(app.holds("document.title === 'Tavimor'")) << path;
    }
}

TEST(AppScheme, IsRegisteredAsSecure) {
    const auto assets = context::make_asset_table();
    gui_test::AppView app(*assets);
    EXPECT_TRUE(webkit_security_manager_uri_scheme_is_secure(
        webkit_web_context_get_security_manager(app.context()), shell::kAppScheme));
}

TEST(AppScheme, AnswersNotFoundWhenNoAssetMatches) {
    // With an empty asset table no path can match, not even the start page, so the root is
    // answered with 404.
    const context::AssetTable nothing({});
    gui_test::AppView app(nothing);
    const std::string uri = shell::kAppOrigin + std::string("/");
    ASSERT_TRUE(app.load(uri));
    EXPECT_EQ(main_resource(app.view()).status, 404u);
}

} // namespace
