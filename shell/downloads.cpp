#include "shell/downloads.h"

#include "shell/gobject_ptr.h"

#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackName = "download";
// An extension longer than this is taken as part of the name when a long name is cut.
constexpr std::size_t kMaxKeptExtensionBytes = 16;
// How many numbered names are tried before a download is left where it was written.
constexpr unsigned kMaxNumber = 1000;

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
    for (unsigned number = 0; number <= kMaxNumber; ++number) {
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

fs::path download_dir() {
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return xdg && *xdg ? fs::path(xdg) : fs::path(g_get_home_dir());
}

namespace {

// One download's private directory, made when its destination is decided.
struct Staging {
    fs::path downloads; // the download directory it lies in
    fs::path dir;       // empty until the destination is decided
    std::string name;
    bool failed = false;
};

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    auto& staging = *static_cast<Staging*>(data);
    staging.downloads = download_dir();
    const GCharPtr dir(
        g_build_filename(staging.downloads.c_str(), ".tavimor-download-XXXXXX", nullptr));
    if (g_mkdir_with_parents(staging.downloads.c_str(), 0755) != 0 || !g_mkdtemp(dir.get())) {
        webkit_download_cancel(download);
        return TRUE;
    }
    staging.dir = dir.get();
    staging.name = safe_download_name(suggested ? suggested : "");
    // Nothing else is in the directory, so WebKit's own files are the only
    // ones that it may replace or remove.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, (staging.dir / staging.name).c_str());
    return TRUE; // WebKit's own choice is not made
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<Staging*>(data)->failed = true;
}

// After a failure (which comes first) or once the download is complete.
void on_finished(WebKitDownload*, gpointer data) {
    auto& staging = *static_cast<Staging*>(data);
    if (staging.dir.empty())
        return;
    std::error_code error;
    if (staging.failed) {
        // Whatever is in the private directory is the download's own.
        for (fs::directory_iterator entry(staging.dir, error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code ignored;
            fs::remove(entry->path(), ignored);
        }
    } else {
        // Should the move fail, the download stays where it was written.
        move_to_free_name(staging.dir / staging.name, staging.downloads, staging.name);
    }
    fs::remove(staging.dir, error); // only when it is empty
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    auto* staging = attach_new<Staging>(download, "tavimor-staging");
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), staging);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), staging);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), staging);
}

} // namespace

void handle_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

} // namespace shell
