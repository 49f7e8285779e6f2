#pragma once
// Where the files that pages download go: the user's download directory,
// under a safe name of their own, never in place of a file that is there.

#include "shell/result.h"
#include "shell/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Declared the way WebKit declares them, so this header needs no WebKit include.
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// The longest name, in bytes, that a download is given before it is
// numbered: room is left for " (1000)" and for the suffix that WebKit puts on
// the file while it writes it, within the file system's 255.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// Reduces the name a page suggests to a base name of the download directory:
// valid UTF-8, no directory part (after the last "/" or "\"), control
// characters replaced by "_", no leading dots or spaces, at most
// kMaxDownloadNameBytes bytes (the extension kept), and "download" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);

// `name` for 0, else "name (n)" with the number before the extension, as
// browsers do: "thesis (1).odt", "backup (2).tar.gz".
std::string numbered_name(std::string_view name, unsigned number);

// Moves `file` into `dir` under `name`, or under the first of its numbered
// names that is free, however far that is, and returns where it went. An
// entry that is there already is never replaced. On an error `file` stays
// where it is.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& file,
                                                const std::filesystem::path& dir,
                                                std::string_view name);

// Whether `received` bytes of body are all of a response that declares
// `declared_length` (none: it declares none) and `content_encoding` (empty:
// none). A connection that closes early can end a body short of its length
// with no error. Of an encoded body only the encoded length is declared,
// while the decoded one is received, so there is nothing to compare.
bool received_in_full(std::uint64_t received, std::optional<std::uint64_t> declared_length,
                      std::string_view content_encoding);

// How the private directories where downloads are written begin their names.
inline constexpr std::string_view kStagingPrefix = ".tavimor-download-";

// A private directory in the download directory where one download is
// written until it is complete. It is locked (flock) for as long as this
// object holds it, so that another instance, or a later run, can tell it from
// one that a killed run left. It goes, with everything in it, when this
// object does.
class StagingDir {
public:
    // Makes a fresh one in `downloads`, which must exist.
    static Result<StagingDir> create(const std::filesystem::path& downloads);

    StagingDir(StagingDir&&) noexcept = default;
    StagingDir& operator=(StagingDir&&) = delete;
    ~StagingDir() { remove(); }

    const std::filesystem::path& path() const { return path_; }

    // Removes the directory and everything in it (links are removed, never
    // followed), then lets go of the lock. Once is enough.
    void remove();

private:
    StagingDir(std::filesystem::path path, UniqueFd locked)
        : path_(std::move(path)), locked_(std::move(locked)) {}

    std::filesystem::path path_;
    UniqueFd locked_; // the directory itself, held with LOCK_EX
};

// Removes every private directory in `downloads` that no running instance
// holds, with everything in it: what runs that were killed left behind.
// Links of that name are no directories of ours and are left alone.
void remove_stale_staging_dirs(const std::filesystem::path& downloads);

// The user's download directory: the XDG one, else the home directory.
std::filesystem::path download_dir();

// Takes over where every download of `context` is written: WebKit's own
// choice would remove the download directory's entry of the suggested name on
// a failure, so a page could delete any file there. Each download is written
// into a private directory there and moved out, once complete, under a free
// name; one that fails, is cancelled or ends short leaves nothing behind.
// Private directories that killed runs left are removed once the event loop
// is idle.
void handle_downloads(WebKitWebContext* context);

// Cancels every running download of `view` and removes what it has written
// before it returns: the program may end right after its window, before
// WebKit reports the cancellation.
void cancel_downloads(WebKitWebView* view);

} // namespace shell
