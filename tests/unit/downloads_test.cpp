#include "scratch_dir.h"
#include "shell/downloads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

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
    EXPECT_EQ(cut.size(), shell::kMaxDownloadNameBytes);
    EXPECT_EQ(cut, std::string(shell::kMaxDownloadNameBytes - 4, 'a') + ".odt");

    // A compound extension stays whole.
    EXPECT_EQ(shell::safe_download_name(stem + ".tar.gz"),
              std::string(shell::kMaxDownloadNameBytes - 7, 'a') + ".tar.gz");

    // An "extension" too long to be one is cut with the rest.
    const std::string long_extension = "x." + std::string(300, 'e');
    EXPECT_EQ(shell::safe_download_name(long_extension),
              long_extension.substr(0, shell::kMaxDownloadNameBytes));

    // No character is split: "é" is two bytes, so the cut backs off by one.
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\xc3\xa9";
    const std::string cut_accents = shell::safe_download_name("b" + accents);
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
    EXPECT_EQ(placed.value(), downloads_ / "a (1).txt");
    EXPECT_EQ(read(downloads_ / "a (2).txt"), "2");
}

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
    EXPECT_EQ(names(),
              (std::set<std::string>{".staging", "same.bin", "same (1).bin", "same (2).bin"}));
    EXPECT_EQ(read(downloads_ / "same.bin"), "first");
    EXPECT_EQ(read(downloads_ / "same (2).bin"), "third");
}

TEST_F(MoveToFreeName, AnErrorLeavesTheFileWhereItWas) {
    const fs::path staged = stage("kept.txt", "data");
    auto placed = shell::move_to_free_name(staged, dir_ / "no-such-dir", "kept.txt");
    EXPECT_FALSE(placed);
    EXPECT_EQ(read(staged), "data");
}

} // namespace
