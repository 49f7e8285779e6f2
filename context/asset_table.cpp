#include "context/asset_table.h"

// Placeholder until the embedding generator lands.
namespace context {
namespace {
class NoAssets final : public shell::Assets {
public:
    void prepare() override {}
    std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override {
        return {};
    }
    std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }
};
} // namespace

std::unique_ptr<shell::Assets> make_asset_table() { return std::make_unique<NoAssets>(); }
shell::Icon default_window_icon() { return {}; }
} // namespace context
