/*
 * Tests the download helpers end to end: reducing a suggested file name to a bare, visible,
 * length-bounded one, numbering a name before its extension, and moving a staged file to the first
 * free numbered name without touching what is already there. It also tells a body cut short from a
 * complete one by its declared length and encoding, and checks private staging directories that
 * are locked while held, removed with their contents, and swept when stale. The fixtures work
 * inside ScratchDir's dir_, so each test starts from a directory of its own.
 */
#include "scratch_dir.h"
#include "shell/downloads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Only what follows the last "/" or "\" is kept, leading dots and spaces go, and C0, DEL, C1 and
// NUL characters each become "_". Invalid UTF-8 becomes U+FFFD and an empty result becomes
// "download"; "\n.bashrc" keeps its dot because the "_" in front of it is no longer a leading dot.
TEST(SafeDownloadName, ReductionTable) {
    struct Case {
        const char* name;
        std::string suggested;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "thesis.odt", "thesis.odt"},
        {"spaces inside are kept", "my thesis (final).odt", "my thesis (final).odt"},
        {"non-ASCII is kept", "Übung – Terzen.pdf", "Übung – Terzen.pdf"},
        {"parent directories", "../../escape.txt", "escape.txt"},
        {"absolute path", "/etc/passwd", "passwd"},
        {"nested path", "a/b/c.txt", "c.txt"},
        {"backslashes", "..\\..\\escape.txt", "escape.txt"},
        {"mixed separators", "a\\b/../c\\d.txt", "d.txt"},
        {"trailing separator", "dir/", "download"},
        {"dotfile", ".bashrc", "bashrc"},
        {"several leading dots", "...profile", "profile"},
        {"dot and spaces in front", " . .hidden", "hidden"},
        {"dotfile behind a path", "../.ssh/authorized_keys", "authorized_keys"},
        {"dotfile behind a backslash", "x\\.bashrc", "bashrc"},
        {"inner and trailing dots are kept", "a..b.", "a..b."},
        {"only dots", "...", "download"},
        {"dot-dot", "..", "download"},
        {"dot", ".", "download"},
        {"empty", "", "download"},
        {"only spaces", "   ", "download"},
        {"newline", "a\nb.txt", "a_b.txt"},
        {"tab and carriage return", "\ta\r.txt", "_a_.txt"},
        {"escape and DEL", "a\x1b[31m\x7f.txt", "a_[31m_.txt"},
        {"control before a dot keeps it inside", "\n.bashrc", "_.bashrc"},
        {"C1 control", "a\xc2\x85z.txt", "a_z.txt"},
        {"NUL inside", std::string("a\0b.txt", 7), "a_b.txt"},
        {"invalid UTF-8 is replaced", "a\xff.txt", "a\xef\xbf\xbd.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::safe_download_name(c.suggested), c.expected);
    }
}

TEST(SafeDownloadName, LongNamesAreCutKeepingTheExtension) {
    const std::string stem(300, 'a');
    const std::string cut = shell::safe_download_name(stem + ".odt");
    // 300 "a" plus ".odt" is 304 bytes; the stem is shortened to kMaxDownloadNameBytes − 4 so the
    // four bytes of ".odt" survive the cut.
    EXPECT_EQ(cut.size(), shell::kMaxDownloadNameBytes);
    EXPECT_EQ(cut, std::string(shell::kMaxDownloadNameBytes - 4, 'a') + ".odt");

    // A compound extension stays whole.
    EXPECT_EQ(shell::safe_download_name(stem + ".tar.gz"),
              std::string(shell::kMaxDownloadNameBytes - 7, 'a') + ".tar.gz");

    // An "extension" too long to be one is cut with the rest.
    const std::string long_extension = "x." + std::string(300, 'e');
    // Here the part after the first dot is 300 bytes, longer than the limit itself, so it is not
    // kept and the name is cut as a plain prefix.
    EXPECT_EQ(shell::safe_download_name(long_extension),
              long_extension.substr(0, shell::kMaxDownloadNameBytes));

    // No character is split: "é" is two bytes, so the cut backs off by one.
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\xc3\xa9";
    const std::string cut_accents = shell::safe_download_name("b" + accents);
    // "b" plus 150 two-byte "é" is 301 bytes; an odd byte left at the limit would split an "é", so
    // one byte fewer than the limit is kept.
    EXPECT_EQ(cut_accents.size(), shell::kMaxDownloadNameBytes - 1);
    EXPECT_EQ(cut_accents, "b" + accents.substr(0, shell::kMaxDownloadNameBytes - 2));

    // At the limit nothing is cut.
    const std::string exact(shell::kMaxDownloadNameBytes, 'z');
    EXPECT_EQ(shell::safe_download_name(exact), exact);
}

TEST(NumberedName, NumberGoesBeforeTheExtension) {
    struct Case {
        const char* name;
        unsigned number;
        const char* expected;
    };
    // Number 0 leaves the name as it is; otherwise " (n)" goes before the last extension, or
    // before ".tar.gz" kept whole, and a trailing dot counts as an empty extension. "tar.gz" has
    // no stem before ".tar", so only ".gz" is treated as the extension.
    const Case cases[] = {
        {"thesis.odt", 0, "thesis.odt"},       {"thesis.odt", 1, "thesis (1).odt"},
        {"thesis.odt", 12, "thesis (12).odt"}, {"thesis (1).odt", 1, "thesis (1) (1).odt"},
        {"README", 2, "README (2)"},           {"archive.tar.gz", 1, "archive (1).tar.gz"},
        {"tar.gz", 1, "tar (1).gz"},           {"a.b.c", 1, "a.b (1).c"},
        {"trailing.", 3, "trailing (3)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::numbered_name(c.name, c.number), c.expected);
    }
}

// Staged files sit in ".staging" under the downloads directory, so names() lists ".staging" among
// its entries.
class MoveToFreeName : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        downloads_ = dir_ / "Downloads";
        staging_ = downloads_ / ".staging";
        fs::create_directories(staging_);
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path stage(const std::string& name, const std::string& text) {
        write(staging_ / name, text);
        return staging_ / name;
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(downloads_))
            found.insert(entry.path().filename().string());
        return found;
    }

    fs::path downloads_;
    fs::path staging_;
};

TEST_F(MoveToFreeName, FreeNameIsUsedAsItIs) {
    // The result holds either the final path or an error with a description, which the assertion
    // prints on failure.
    auto placed = shell::move_to_free_name(stage("fresh.txt", "new"), downloads_, "fresh.txt");
    ASSERT_TRUE(placed) << placed.error().description;
    EXPECT_EQ(placed.value(), downloads_ / "fresh.txt");
    EXPECT_EQ(read(downloads_ / "fresh.txt"), "new");
    EXPECT_FALSE(fs::exists(staging_ / "fresh.txt"));
}

TEST_F(MoveToFreeName, ExistingFilesAreKeptAndTheNextNumberIsTaken) {
    write(downloads_ / "thesis.odt", "mine");
    write(downloads_ / "thesis (1).odt", "mine too");
    auto placed = shell::move_to_free_name(stage("thesis.odt", "new"), downloads_, "thesis.odt");
    ASSERT_TRUE(placed) << placed.error().description;
    EXPECT_EQ(placed.value(), downloads_ / "thesis (2).odt");
    EXPECT_EQ(read(downloads_ / "thesis.odt"), "mine");
    EXPECT_EQ(read(downloads_ / "thesis (1).odt"), "mine too");
    EXPECT_EQ(read(downloads_ / "thesis (2).odt"), "new");
}

TEST_F(MoveToFreeName, AGapIsFilled) {
    write(downloads_ / "a.txt", "0");
    write(downloads_ / "a (2).txt", "2");
    auto placed = shell::move_to_free_name(stage("a.txt", "new"), downloads_, "a.txt");
    ASSERT_TRUE(placed) << placed.error().description;
    // The lowest free number is taken, not one past the highest in use: with "a (2).txt" present,
    // 1 is still free.
    EXPECT_EQ(placed.value(), downloads_ / "a (1).txt");
    EXPECT_EQ(read(downloads_ / "a (2).txt"), "2");
}

// A link to an existing file, a link to nothing and a directory each hold a name, so 3 is the
// first free one; none is opened or followed, as the untouched outside file, the uncreated link
// target and the empty directory show.
TEST_F(MoveToFreeName, DirectoriesAndLinksCountAsTaken) {
    const fs::path outside = dir_ / "outside.txt";
    write(outside, "outside");
    // A link that leads elsewhere, and one that leads nowhere: neither is followed.
    fs::create_symlink(outside, downloads_ / "x.txt");
    fs::create_symlink(dir_ / "missing.txt", downloads_ / "x (1).txt");
    fs::create_directory(downloads_ / "x (2).txt");
    auto placed = shell::move_to_free_name(stage("x.txt", "new"), downloads_, "x.txt");
    ASSERT_TRUE(placed) << placed.error().description;
    EXPECT_EQ(placed.value(), downloads_ / "x (3).txt");
    EXPECT_EQ(read(outside), "outside");
    EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));
    EXPECT_TRUE(fs::is_empty(downloads_ / "x (2).txt"));
}

TEST_F(MoveToFreeName, DownloadsOfOneNameFollowEachOther) {
    for (const char* text : {"first", "second", "third"}) {
        auto placed = shell::move_to_free_name(stage("same.bin", text), downloads_, "same.bin");
        ASSERT_TRUE(placed) << placed.error().description;
    }
    // Three moves of one name land at 0, 1 and 2 in order, each keeping the content it was staged
    // with.
    EXPECT_EQ(names(),
              (std::set<std::string>{".staging", "same.bin", "same (1).bin", "same (2).bin"}));
    EXPECT_EQ(read(downloads_ / "same.bin"), "first");
    EXPECT_EQ(read(downloads_ / "same (2).bin"), "third");
}

TEST_F(MoveToFreeName, NumberingGoesOnBeyondAThousand) {
    for (unsigned number = 0; number <= 1000; ++number)
        write(downloads_ / shell::numbered_name("many.txt", number), "mine");
    auto placed = shell::move_to_free_name(stage("many.txt", "new"), downloads_, "many.txt");
    ASSERT_TRUE(placed) << placed.error().description;
    // Names 0 through 1000 are taken, so 1001 is chosen; there is no cap at a thousand tries.
    EXPECT_EQ(placed.value(), downloads_ / "many (1001).txt");
    EXPECT_EQ(read(downloads_ / "many (1001).txt"), "new");
    EXPECT_EQ(read(downloads_ / "many (1000).txt"), "mine");
}

TEST_F(MoveToFreeName, AnErrorLeavesTheFileWhereItWas) {
    const fs::path staged = stage("kept.txt", "data");
    auto placed = shell::move_to_free_name(staged, dir_ / "no-such-dir", "kept.txt");
    EXPECT_FALSE(placed);
    // The destination directory does not exist, so the move fails and the staged file keeps its
    // place and content.
    EXPECT_EQ(read(staged), "data");
}

TEST(ReceivedInFull, ShortBodiesAreToldApart) {
    struct Case {
        const char* name;
        std::uint64_t received;
        std::optional<std::uint64_t> declared;
        const char* encoding;
        bool expected;
    };
    // Without an encoding, whether absent, "identity", or "identity" in any case with spaces, the
    // body counts as full only when it reaches the declared length; with no declared length it
    // always counts. Under any other encoding it also counts, since the received bytes are decoded
    // and the declared ones are encoded.
    const Case cases[] = {
        {"all of the declared length", 100000, 100000, "", true},
        {"short of it", 5011, 100000, "", false},
        {"one byte short", 99999, 100000, "", false},
        {"nothing of it", 0, 100000, "", false},
        {"an empty body declared empty", 0, 0, "", true},
        {"no length declared", 5011, std::nullopt, "", true},
        {"identity is no encoding", 5011, 100000, "identity", false},
        {"identity in other case and spaces", 5011, 100000, " Identity ", false},
        // Decoded bytes are received, the encoded ones declared: either may be more.
        {"decoded, fewer than declared", 5011, 100000, "gzip", true},
        {"decoded, more than declared", 300000, 100000, "br", true},
        {"several encodings", 10, 100000, "gzip, identity", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::received_in_full(c.received, c.declared, c.encoding), c.expected);
    }
}

class StagingDirs : public ScratchDir {
protected:
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::set<std::string> names(const fs::path& dir) const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            found.insert(entry.path().filename().string());
        return found;
    }

    // Whether another open description of `dir` can take its lock, as
    // another instance would try.
    static bool lockable(const fs::path& dir) {
        // A fresh open description gets a flock of its own, so it conflicts with the lock the
        // staging directory holds even in the same process; LOCK_NB answers at once instead of
        // waiting, and closing releases any lock just taken.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return locked;
    }
};

TEST_F(StagingDirs, EachIsFreshPrivateAndLockedAndGoesWithItsContents) {
    auto first = shell::StagingDir::create(dir_);
    auto second = shell::StagingDir::create(dir_);
    ASSERT_TRUE(first) << first.error().description;
    ASSERT_TRUE(second) << second.error().description;
    const fs::path path = first.value().path();
    EXPECT_NE(path, second.value().path());
    EXPECT_EQ(path.parent_path(), dir_);
    EXPECT_TRUE(path.filename().string().starts_with(shell::kStagingPrefix));
    struct stat status {};
    // lstat, so that a symlink at the path would not pass as a directory.
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Only the owner may read, write or enter: permission bits exactly 0700.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_FALSE(lockable(path));

    write(path / "thesis.odt.wkdownload", "part");
    fs::create_directory(path / "inner");
    write(path / "inner" / "more", "part");
    first.value().remove();
    EXPECT_FALSE(fs::exists(path));
    // Removal leaves nothing behind, nested parts included, and a second call finds nothing to do.
    first.value().remove(); // a second time does nothing

    const fs::path other = second.value().path();
    { auto gone = std::move(second).value(); }
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StagingDirs, NoneWhereThereIsNoDirectory) {
    // Creation needs its parent to exist; it does not make the missing directory.
    EXPECT_FALSE(shell::StagingDir::create(dir_ / "missing"));
}

TEST_F(StagingDirs, StaleOnesGoAndThoseHeldStay) {
    const std::string prefix(shell::kStagingPrefix);
    // Another instance's, with its download in progress.
    auto held = shell::StagingDir::create(dir_);
    ASSERT_TRUE(held) << held.error().description;
    write(held.value().path() / "thesis.odt", "being written");
    // What killed runs left: a part written, a tree, a link that leads out.
    const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
    fs::create_directories(outside);
    write(outside / "keep.txt", "the user's");
    const fs::path stale = dir_ / (prefix + "k1LLed");
    fs::create_directories(stale / "inner" / "deeper");
    write(stale / "thesis.odt", "part");
    write(stale / "inner" / "deeper" / "part", "part");
    fs::create_directory_symlink(outside, stale / "inner" / "out");
    fs::create_symlink(outside / "keep.txt", stale / "keep.txt");
    // An empty prefixed directory nobody holds is stale too, as is the tree with links inside,
    // which is removed without following them out.
    fs::create_directory(dir_ / (prefix + "em9tY0"));
    // Not ours: a link and a file of our prefix, and a directory of another name.
    fs::create_directory_symlink(outside, dir_ / (prefix + "l1nked"));
    write(dir_ / (prefix + "file"), "the user's");
    fs::create_directory(dir_ / ".tavimor-other");

    shell::remove_stale_staging_dirs(dir_);

    // Only unlocked directories carrying the prefix go: the held one stays locked with its file,
    // while a prefixed link, a prefixed regular file and another-named directory are left.
    EXPECT_EQ(names(dir_),
              (std::set<std::string>{held.value().path().filename().string(), prefix + "l1nked",
                                     prefix + "file", ".tavimor-other"}));
    EXPECT_EQ(read(held.value().path() / "thesis.odt"), "being written");
    EXPECT_FALSE(lockable(held.value().path()));
    EXPECT_EQ(names(outside), (std::set<std::string>{"keep.txt"}));
    EXPECT_EQ(read(outside / "keep.txt"), "the user's");
    // The outside directory sits beside dir_ rather than inside it, so the test removes it itself.
    fs::remove_all(outside);
}

} // namespace
