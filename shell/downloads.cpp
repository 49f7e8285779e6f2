#include "shell/downloads.h"

#include "shell/gobject_ptr.h"

#include <webkit2/webkit2.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackName = "download";
// An extension longer than this is taken as part of the name when a long name is cut.
constexpr std::size_t kMaxKeptExtensionBytes = 16;
// How many times a private directory is made afresh when another instance's
// clean-up takes it away before it is locked.
constexpr int kStagingAttempts = 16;
// How deep a stale private directory is emptied: ours hold one file, and a
// deeper tree is not worth a descriptor for each level.
constexpr int kMaxRemovalDepth = 32;

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the extension starts: the last ".", unless the name starts there; a
// ".tar" before it belongs to the extension.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name.size();
    if (dot > 4 && name.substr(0, dot).ends_with(".tar"))
        return dot - 4;
    return dot;
}

// Cuts the part before the extension so that the whole fits in `limit`
// bytes, at a character boundary.
std::string cut_to(std::string_view name, std::size_t limit) {
    std::size_t split = extension_start(name);
    if (name.size() - split > kMaxKeptExtensionBytes)
        split = name.size();
    const std::string_view extension = name.substr(split);
    std::size_t keep = limit - extension.size();
    while (keep > 0 && is_continuation_byte(name[keep]))
        --keep;
    return std::string(name.substr(0, keep)) + std::string(extension);
}

// What failed, with the system's word for `error`.
Error system_error(std::string_view what, const fs::path& path, int error) {
    return Error{std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

} // namespace

std::string safe_download_name(std::string_view suggested) {
    // C0 controls and DEL are single bytes in UTF-8 and in any broken
    // sequence, so they go before the text is made valid.
    std::string bytes(suggested);
    for (char& c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    }
    const GCharPtr valid(g_utf8_make_valid(bytes.data(), gssize(bytes.size())));
    std::string name;
    for (const char* p = valid.get(); *p; ++p) {
        // C1 controls, U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
        if (static_cast<unsigned char>(p[0]) == 0xC2 && static_cast<unsigned char>(p[1]) >= 0x80 &&
            static_cast<unsigned char>(p[1]) <= 0x9F) {
            name += '_';
            ++p;
        } else {
            name += *p;
        }
    }
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string::npos)
        name.erase(0, separator + 1);
    name.erase(0, name.find_first_not_of(". "));
    if (name.size() > kMaxDownloadNameBytes)
        name = cut_to(name, kMaxDownloadNameBytes);
    return name.empty() ? std::string(kFallbackName) : name;
}

std::string numbered_name(std::string_view name, unsigned number) {
    if (number == 0)
        return std::string(name);
    const std::size_t split = extension_start(name);
    return std::string(name.substr(0, split)) + " (" + std::to_string(number) + ")" +
           std::string(name.substr(split));
}

Result<fs::path> move_to_free_name(const fs::path& file, const fs::path& dir,
                                   std::string_view name) {
    // A rename that refuses to replace is one step; where the file system
    // cannot do that, a hard link, which never replaces either, and the
    // removal of the old name.
    bool rename_can_refuse = true;
    for (unsigned number = 0; number < std::numeric_limits<unsigned>::max(); ++number) {
        const fs::path target = dir / numbered_name(name, number);
        if (rename_can_refuse) {
            const int renamed =
                ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            if (renamed == 0)
                return target;
            if (errno == EEXIST)
                continue;
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return system_error("cannot move the download to", target, errno);
            rename_can_refuse = false;
        }
        if (::link(file.c_str(), target.c_str()) == 0) {
            ::unlink(file.c_str());
            return target;
        }
        if (errno != EEXIST)
            return system_error("cannot link the download to", target, errno);
    }
    return Error{"no free name for " + std::string(name) + " in " + dir.string()};
}

bool received_in_full(std::uint64_t received, std::optional<std::uint64_t> declared_length,
                      std::string_view content_encoding) {
    const GCharPtr encoding(
        g_strstrip(g_strndup(content_encoding.data(), content_encoding.size())));
    if (*encoding.get() && g_ascii_strcasecmp(encoding.get(), "identity") != 0)
        return true;
    return !declared_length || received >= *declared_length;
}

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the directory open at `fd`, but "." and "..".
std::vector<std::string> entry_names(int fd) {
    std::vector<std::string> names;
    // The stream gets a descriptor of its own; the offset is shared, hence the rewind.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return names;
    const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

// Empties the directory open at `fd`. Entries are taken as they are:
// a link is removed, never followed.
void remove_contents(int fd, int depth = 0) {
    for (const std::string& name : entry_names(fd)) {
        struct stat status {};
        if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(status.st_mode)) {
            ::unlinkat(fd, name.c_str(), 0);
            continue;
        }
        const UniqueFd inner(
            ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner.valid() && depth < kMaxRemovalDepth)
            remove_contents(inner.get(), depth + 1);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` (not followed, should it be a link) names the file open at `fd`.
bool names_file(const fs::path& path, int fd) {
    struct stat named {};
    struct stat open {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

} // namespace

Result<StagingDir> StagingDir::create(const fs::path& downloads) {
    const fs::path pattern = downloads / (std::string(kStagingPrefix) + "XXXXXX");
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        std::string path = pattern.string();
        if (!g_mkdtemp(path.data()))
            return system_error("cannot make a private directory in", downloads, errno);
        // Until it is locked, another instance takes it for a stale one. Once
        // locked, it is ours if it is still there: else that instance has
        // removed it (and the name may be taken again), or is removing it.
        UniqueFd locked(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (locked.valid() && ::flock(locked.get(), LOCK_EX | LOCK_NB) == 0 &&
            names_file(path, locked.get()))
            return StagingDir(std::move(path), std::move(locked));
    }
    return Error{"cannot keep a private directory in " + downloads.string() +
                 ": other instances remove them"};
}

void StagingDir::remove() {
    if (!locked_.valid())
        return;
    remove_contents(locked_.get());
    // Only once empty, so whatever now has its name is never removed with
    // anything in it; the lock goes after it, so no other instance empties it.
    ::rmdir(path_.c_str());
    locked_ = UniqueFd();
}

void remove_stale_staging_dirs(const fs::path& downloads) {
    const UniqueFd parent(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        return;
    for (const std::string& name : entry_names(parent.get())) {
        if (!name.starts_with(kStagingPrefix))
            continue;
        // O_NOFOLLOW: a link of that name is not opened.
        const UniqueFd dir(
            ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid() || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // no directory, or a running instance's
        remove_contents(dir.get());
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR); // held until it is gone
    }
}

fs::path download_dir() {
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return xdg && *xdg ? fs::path(xdg) : fs::path(g_get_home_dir());
}

namespace {

// One download's private directory, made when its destination is decided.
struct Staging {
    fs::path downloads; // the download directory it lies in
    std::optional<StagingDir> dir;
    std::string name;
    bool failed = false;
    bool cancelled = false; // by cancel_downloads, which has removed the directory
};

// The downloads of one web context that have not finished, so that a window
// that closes can end its own.
struct Running {
    std::vector<GObjectPtr<WebKitDownload>> downloads;

    Running() = default;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // Should the context go first, the downloads that outlive it no longer report here.
    ~Running() {
        for (const auto& download : downloads)
            g_signal_handlers_disconnect_by_data(download.get(), this);
    }
};

constexpr char kStagingKey[] = "tavimor-staging";
constexpr char kRunningKey[] = "tavimor-downloads";

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    auto& staging = *static_cast<Staging*>(data);
    if (staging.cancelled) {
        webkit_download_cancel(download);
        return TRUE;
    }
    staging.downloads = download_dir();
    if (g_mkdir_with_parents(staging.downloads.c_str(), 0755) != 0) {
        webkit_download_cancel(download);
        return TRUE;
    }
    auto dir = StagingDir::create(staging.downloads);
    if (!dir) {
        webkit_download_cancel(download);
        return TRUE;
    }
    staging.dir.emplace(std::move(dir).value());
    staging.name = safe_download_name(suggested ? suggested : "");
    // Nothing else is in the directory, so WebKit's own files are the only
    // ones that it may replace or remove.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, (staging.dir->path() / staging.name).c_str());
    return TRUE; // WebKit's own choice is not made
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<Staging*>(data)->failed = true;
}

// Whether WebKit received all of the body that the response declared.
bool complete(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    SoupMessageHeaders* headers =
        response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers)
        return true; // not from HTTP: no length was declared
    std::optional<std::uint64_t> declared;
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        declared = std::uint64_t(soup_message_headers_get_content_length(headers));
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    return received_in_full(webkit_download_get_received_data_length(download), declared,
                            encoding ? encoding : "");
}

// After a failure (which comes first) or once the download is complete.
void on_finished(WebKitDownload* download, gpointer data) {
    auto& staging = *static_cast<Staging*>(data);
    if (!staging.dir)
        return; // never placed, or cancelled and removed already
    if (!staging.failed && complete(download)) {
        auto placed =
            move_to_free_name(staging.dir->path() / staging.name, staging.downloads, staging.name);
        if (!placed)
            std::fprintf(stderr, "download %s not saved: %s\n", staging.name.c_str(),
                         placed.error().description.c_str());
    }
    // Whatever is left there is the download's own.
    staging.dir.reset();
}

// Connected after on_finished, so it runs after it: the list's reference
// keeps the download until then.
void leave_running(WebKitDownload* download, gpointer data) {
    std::erase_if(static_cast<Running*>(data)->downloads,
                  [&](const auto& running) { return running.get() == download; });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* running = static_cast<Running*>(data);
    auto* staging = attach_new<Staging>(download, kStagingKey);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), staging);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), staging);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), staging);
    g_signal_connect(download, "finished", G_CALLBACK(leave_running), running);
    running->downloads.push_back(GObjectPtr<WebKitDownload>::retain(download));
}

} // namespace

void handle_downloads(WebKitWebContext* context) {
    // Once the loop is idle: the context is made on the way to the first
    // window, and reading the download directory is no part of showing it.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            remove_stale_staging_dirs(download_dir());
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    auto* running = attach_new<Running>(context, kRunningKey);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), running);
}

void cancel_downloads(WebKitWebView* view) {
    if (!view)
        return;
    auto* running = static_cast<Running*>(
        g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kRunningKey));
    if (!running)
        return;
    // A copy, with references: a download may finish, and leave the list, as it is cancelled.
    const auto downloads = running->downloads;
    for (const auto& download : downloads) {
        auto* staging =
            static_cast<Staging*>(g_object_get_data(G_OBJECT(download.get()), kStagingKey));
        if (!staging || webkit_download_get_web_view(download.get()) != view)
            continue;
        staging->cancelled = true;
        webkit_download_cancel(download.get());
        staging->dir.reset();
    }
}

} // namespace shell
