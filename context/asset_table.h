#pragma once
// The compiled-in files of the start page folder and the default window icon.

#include "context/asset_data.h"
#include "shell/assets.h"
#include "shell/context.h"

#include <memory>
#include <span>
#include <string_view>

namespace context {

// Content-security-policy source hashes that belong to one page.
struct PageCspHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

// An exact-match table over data it refers to and never copies; every look-up
// decodes into a buffer of its own, so any thread may use it at once.
class AssetTable final : public shell::Assets {
public:
    explicit AssetTable(std::span<const AssetEntry> entries,
                        std::span<const std::string_view> global_csp_hashes = {},
                        std::span<const PageCspHashes> page_csp_hashes = {});

    void prepare() override;
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override;
    std::vector<shell::CspHash> csp_hashes(std::string_view key) const override;

private:
    std::span<const AssetEntry> entries_;
    std::span<const std::string_view> global_csp_hashes_;
    std::span<const PageCspHashes> page_csp_hashes_;
};

// The embedded asset table, built from compiled-in data.
std::unique_ptr<shell::Assets> make_asset_table();

// The 32 by 32 default window icon, decoded from the program's icon when it was built.
shell::Icon default_window_icon();

} // namespace context
