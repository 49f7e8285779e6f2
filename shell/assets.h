#pragma once
// The shell's view of the files it serves on the application origin.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// A content-security-policy source hash such as "'sha256-...'".
using CspHash = std::string;

class Assets {
public:
    virtual ~Assets() = default;

    // Called once when the event loop is ready, before the start-up step.
    virtual void prepare() = 0;

    // The decoded bytes of the asset with exactly this key, in a buffer of the
    // caller's own; nothing when the key is unknown or its bytes do not decode.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;

    // Every asset once: its key and its stored (still encoded) bytes.
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
    iter() const = 0;

    // Source hashes that a page's content-security policy must allow.
    virtual std::vector<CspHash> csp_hashes(std::string_view key) const = 0;
};

} // namespace shell
