/*
 * Assembles the ApplicationContext the shell starts with: the compiled-in settings, the package
 * details with a parsed version, the command authority, the given asset table and the default
 * window icon. A version that does not parse ends the build with BuildFailure before the authority
 * is made.
 */
#include "context/application_context.h"

#include "context/acl_data.h"
#include "context/asset_table.h"

#include <string>

namespace context {

// Product name, version and identifier are copied from the header's constants.
shell::Config configuration_record() {
    shell::Config config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersion);
    config.identifier = std::string(kIdentifier);
    // No windows of the shell's own: the start-up step opens the only one.
    config.app.windows = {};
    config.build.frontend_dist = "../dist";
    config.bundle.active = true;
    config.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};
    return config;
}

shell::ApplicationContext build_application_context(std::unique_ptr<shell::Assets> assets,
                                                    std::string_view version_text) {
    shell::Config config = configuration_record();

    shell::PackageInfo package;
    package.name = std::string(kProductName);
    // version_text defaults to kVersion, but a caller may pass other text, so it is checked at run
    // time rather than at compile time.
    auto version = shell::parse_semver(std::string(version_text));
    if (!version)
        throw BuildFailure("the compiled-in version text must be a semantic version: " +
                           version.error().description);
    package.version = std::move(version).value();
    package.authors = "";
    package.description = "Tavimor ear-training app -- desktop shell";
    package.package_name = "tavimor-desktop";

    auto authority = make_command_authority();

    shell::ApplicationContext context;
    context.config = std::move(config);
    context.package_info = std::move(package);
    context.app_icon = std::nullopt;
    context.default_window_icon = default_window_icon();
    context.authority = std::move(authority);
    context.assets = std::move(assets);
    // No application icon of its own and no extra page scripts; only the default window icon is
    // set.
    context.plugin_page_scripts = std::nullopt;
    return context;
}

} // namespace context
