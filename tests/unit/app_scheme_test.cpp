// How a request path on the application origin is turned into an asset, and
// which addresses are on that origin.
#include "shell/app_scheme.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Assets kept plainly in memory, to exercise the look-up order alone.
class PlainAssets final : public shell::Assets {
public:
    using Files = std::map<std::string, std::string, std::less<>>;
    explicit PlainAssets(Files files) : files_(std::move(files)) {}
    void prepare() override {}
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        const auto file = files_.find(key);
        if (file == files_.end())
            return std::nullopt;
        return std::vector<std::uint8_t>(file->second.begin(), file->second.end());
    }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override {
        return {};
    }
    std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }

private:
    Files files_;
};

const PlainAssets site(PlainAssets::Files{
    {"/index.html", "home"},
    {"/about.html", "about"},
    {"/docs/index.html", "docs"},
    {"/docs/guide.html", "guide"},
    {"/app.js", "script"},
    {"/a b.txt", "spaced"},
});

TEST(AppScheme, ResolvesRequestPathsInLookUpOrder) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/app.js", "/app.js"},
        {"app.js", "/app.js"},         // a leading slash is added
        {"/about", "/about.html"},     // then ".html"
        {"/about/", "/about.html"},    // one trailing slash goes
        {"/docs", "/docs/index.html"}, // then "/index.html"
        {"/docs/", "/docs/index.html"},
        {"/docs/guide", "/docs/guide.html"}, // nested
        {"/a%20b.txt", "/a b.txt"},          // percent-decoded
        {"/%61pp.js", "/app.js"},
        {"/missing.png", "/index.html"}, // anything else: the index page
        {"/docs/missing/", "/index.html"},
        {"/App.js", "/index.html"}, // keys are case-sensitive
        {"/docs//", "/index.html"}, // only one trailing slash goes
        {"/a%2", "/index.html"},    // a broken escape stays as it is
    };
    for (const Case& c : cases) {
        const auto asset = shell::resolve_app_asset(site, c.path);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
        EXPECT_EQ(asset->bytes, site.get(c.key)) << c.path;
    }
}

TEST(AppScheme, FindsNothingWithoutAnIndexPage) {
    const PlainAssets no_index(PlainAssets::Files{{"/app.js", "script"}});
    EXPECT_TRUE(shell::resolve_app_asset(no_index, "/app.js"));
    for (const char* path : {"/", "", "/missing.html", "/app"})
        EXPECT_FALSE(shell::resolve_app_asset(no_index, path)) << path;
}

TEST(AppScheme, ChoosesTheContentTypeByExtension) {
    EXPECT_EQ(shell::content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(shell::content_type_for("/docs/guide.html"), "text/html; charset=utf-8");
    EXPECT_EQ(shell::content_type_for("/app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(shell::content_type_for("/style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(shell::content_type_for("/logo.svg"), "image/svg+xml");
    EXPECT_EQ(shell::content_type_for("/html"), "application/octet-stream");
    EXPECT_EQ(shell::content_type_for("/data.bin"), "application/octet-stream");
}

// Scheme, host and port decide, read as GLib reads them strictly; the path,
// query and fragment have no say, however they are encoded.
TEST(AppScheme, TellsWhichAddressesAreOnTheApplicationOrigin) {
    struct Case {
        const char* uri;
        bool on_origin;
    };
    const Case cases[] = {
        {"tavimor://localhost", true},
        {"tavimor://localhost/", true},
        {"tavimor://localhost/docs/guide?x=1#top", true},
        {"TAVIMOR://localhost/", true},   // GLib lowers the scheme's case
        {"tavimor://local%68ost/", true}, // and decodes the host
        {"tavimor://user@localhost/", true},
        // Escapes a strict parse of the whole address refuses.
        {"tavimor://localhost/%zz", true},
        {"tavimor://localhost/a%00b", true},
        {"tavimor://localhost/%FF", true},
        {"tavimor://localhost/100%", true},
        {"tavimor://localhost?x=%zz&y=%", true},
        {"tavimor://localhost/?%00", true},
        {"tavimor://localhost/#%FF", true},
        {"tavimor://localhost#%", true},
        // Other origins, with and without such escapes.
        {"tavimor://LOCALHOST/", false},
        {"tavimor://localhost:80/", false},
        {"tavimor://localhost./", false},
        {"tavimor://localhost.evil/", false},
        {"tavimor://localhost@evil/", false},
        {"tavimor://evil/@localhost", false},
        {"tavimor://evil?//localhost", false},
        {"tavimor://evil#//localhost", false},
        {"http://localhost/", false},
        {"http://127.0.0.1:3000/%zz?%00#%FF", false},
        {"tavimor:localhost", false},
        {"tavimor:///localhost", false},
        {"about:blank", false},
        {"", false},
        // Whatever is wrong before the path still counts.
        {"tavimor://localhost%zz/", false},
        {"tavimor://u%zz@localhost/", false},
        {"tavimor://localhost:99999/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::is_app_origin(c.uri), c.on_origin) << c.uri;
}

} // namespace
