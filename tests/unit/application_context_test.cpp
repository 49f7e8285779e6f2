/*
 * Checks the application context built from the compiled-in asset table: its config, package info,
 * default icon, authority and assets. It also checks that a malformed version text makes
 * context::build_application_context throw BuildFailure. The ContextThread tests run a build body
 * through launcher::build_on_context_thread and check its outcome: a built context comes back; a
 * failed build leaves no context, is not a start error, and is reported on stderr; a stack that
 * cannot be had is a start error.
 */
#include "context/application_context.h"
#include "context/asset_table.h"
#include "src/context_thread.h"

#include <gtest/gtest.h>

namespace {

// Builds with the default version text; the failing tests pass their own text as a second argument
// instead.
shell::ApplicationContext build() {
    return context::build_application_context(context::make_asset_table());
}

TEST(ApplicationContext, RecordContents) {
    shell::ApplicationContext ctx = build();
    const shell::Config& config = ctx.config;
    EXPECT_EQ(config.product_name, "Mevo Tavimor");
    EXPECT_EQ(config.version, "0.1.0");
    EXPECT_FALSE(config.main_binary_name);
    EXPECT_TRUE(config.app.windows.empty());
    EXPECT_FALSE(config.app.security.csp);
    EXPECT_FALSE(config.app.security.asset_protocol.enable);
    EXPECT_TRUE(config.app.security.capabilities.empty());
    EXPECT_FALSE(config.app.tray_icon);
    EXPECT_FALSE(config.app.enable_gtk_app_id);
    EXPECT_FALSE(config.app.with_global_script_object);
    EXPECT_EQ(config.build.frontend_dist, "../dist");
    EXPECT_FALSE(config.build.dev_url);
    EXPECT_TRUE(config.bundle.active);
    EXPECT_EQ(config.bundle.icon,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
    EXPECT_FALSE(config.bundle.publisher);
    EXPECT_TRUE(config.plugins.empty());

    // Three lower-case labels, reverse-domain.
    EXPECT_EQ(std::count(config.identifier.begin(), config.identifier.end(), '.'), 2);
    for (char c : config.identifier)
        EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '.') << config.identifier;

    const shell::PackageInfo& package = ctx.package_info;
    EXPECT_EQ(package.name, *config.product_name);
    EXPECT_EQ(package.version, shell::parse_semver("0.1.0").value());
    EXPECT_EQ(package.version.major, 0u);
    EXPECT_EQ(package.version.minor, 1u);
    EXPECT_EQ(package.version.patch, 0u);
    EXPECT_FALSE(package.version.is_pre_release());
    EXPECT_TRUE(package.version.build.empty());
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Tavimor ear-training app -- desktop shell");
    EXPECT_EQ(package.package_name, "tavimor-desktop");

    EXPECT_FALSE(ctx.app_icon);
    EXPECT_FALSE(ctx.plugin_page_scripts);
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    EXPECT_EQ(ctx.default_window_icon->height, 32u);
    // 32 × 32 pixels at 4 bytes each (RGBA) gives 4096 bytes.
    EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
    EXPECT_TRUE(ctx.authority);
    EXPECT_TRUE(ctx.assets);
}

TEST(ApplicationContext, MalformedVersionFailsTheBuild) {
    // "0.1" lacks a patch number, "v0.1.0" has a prefix, and "00.1.0" a leading zero. Each must
    // throw BuildFailure; any other exception escapes and fails the test, and the message has to
    // contain ": ".
    for (const char* text : {"0.1", "v0.1.0", "00.1.0"}) {
        SCOPED_TRACE(text);
        try {
            context::build_application_context(context::make_asset_table(), text);
            ADD_FAILURE() << "the build should have failed";
        } catch (const context::BuildFailure& failure) {
            EXPECT_NE(std::string(failure.what()).find(": "), std::string::npos);
        }
    }
}

TEST(ContextThread, ReturnsTheBuiltRecord) {
    auto outcome = launcher::build_on_context_thread(
        context::make_asset_table(), [](std::unique_ptr<shell::Assets> assets) {
            return context::build_application_context(std::move(assets));
        });
    EXPECT_FALSE(outcome.start_error);
    ASSERT_TRUE(outcome.context);
    EXPECT_EQ(outcome.context->package_info.name, "Mevo Tavimor");
}

TEST(ContextThread, ReportsAFailedBuildWhereItHappens) {
    // Captured before the call, so that a report written on the context thread is caught too.
    testing::internal::CaptureStderr();
    auto outcome = launcher::build_on_context_thread(
        context::make_asset_table(), [](std::unique_ptr<shell::Assets> assets) {
            return context::build_application_context(std::move(assets), "0.1");
        });
    const std::string report = testing::internal::GetCapturedStderr();
    // The thread did start, so this is no start error; the failure shows only as a missing context
    // and a report naming the thread and the version problem.
    EXPECT_FALSE(outcome.start_error);
    EXPECT_FALSE(outcome.context);
    EXPECT_NE(report.find("create-context"), std::string::npos) << report;
    EXPECT_NE(report.find("semantic version"), std::string::npos) << report;
}

TEST(ContextThread, RunsWithTheRequestedStack) {
    // The body sees the stack size it was started with.
    static std::size_t seen = 0;
    launcher::build_on_context_thread(nullptr, [](std::unique_ptr<shell::Assets>) {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &seen);
        pthread_attr_destroy(&attributes);
        // Thread names are limited to 16 bytes with the terminator, and "create-context" is 14
        // characters, so it fits whole.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "create-context");
        return shell::ApplicationContext{};
    });
    // At least, not equal, because the stack size read back may be larger than the one requested.
    EXPECT_GE(seen, launcher::kContextThreadStack);
}

// A 2^62-byte stack cannot be given to a thread, so the thread never starts: start_error is set
// and no context comes back.
TEST(ContextThread, ImpossibleStackIsAStartError) {
    auto outcome = launcher::build_on_context_thread(
        nullptr, [](std::unique_ptr<shell::Assets>) { return shell::ApplicationContext{}; },
        std::size_t(1) << 62);
    EXPECT_TRUE(outcome.start_error);
    EXPECT_FALSE(outcome.context);
}

} // namespace
