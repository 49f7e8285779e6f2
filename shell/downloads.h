#pragma once
// Where the files that pages download go: the user's download directory,
// under a safe name of their own, never in place of a file that is there.

#include "shell/result.h"

#include <filesystem>
#include <string>
#include <string_view>

// Declared the way WebKit declares it, so this header needs no WebKit include.
typedef struct _WebKitWebContext WebKitWebContext;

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
// names that is free, and returns where it went. An entry that is there
// already is never replaced. On an error `file` stays where it is.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& file,
                                                const std::filesystem::path& dir,
                                                std::string_view name);

// The user's download directory: the XDG one, else the home directory.
std::filesystem::path download_dir();

// Takes over where every download of `context` is written. WebKit's own
// choice would open the download directory's entry of the suggested name,
// and on a failure, "file exists" included, remove that entry: a page could
// delete any file there. Each download is written instead into a fresh
// private directory inside the download directory and, once complete, moved
// out under a free name; a download that fails or is cancelled leaves
// nothing behind.
void handle_downloads(WebKitWebContext* context);

} // namespace shell
