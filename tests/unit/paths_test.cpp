/*
 * Tests the shell's path resolution. resource_dir_for, data_dir_for and web_storage_dirs_for each
 * get a hand-built PathEnvironment, so every lookup order can be checked without reading the real
 * process environment. passwd_home is driven through an injected lookup function, and
 * current_path_environment is checked against the running test binary. The table tests run each
 * case under SCOPED_TRACE so a failure names its case, and an absent expected value means the call
 * must return an error. Only ResourceDir builds a real directory tree, because the lib/ lookup
 * depends on what exists on disk.
 */
#include "scratch_dir.h"
#include "shell/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Lays out real/bin plus a links/app symlink to real, so an executable path through links/app
// reaches real/ only once canonicalised; the lib/ directories are left for the test to create so
// it can check results before and after they exist.
class ResourceDir : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // ScratchDir::SetUp must run first because it wipes and recreates dir_, which root_ merely
        // copies.
        root_ = dir_;
        fs::create_directories(root_ / "real/bin");
        fs::create_directories(root_ / "links");
        // The executable is reached through a link from elsewhere.
        fs::create_symlink(root_ / "real", root_ / "links/app");
    }
    fs::path root_;
};

// One environment is changed step by step, so the order of the expectations matters: each step
// adds or removes one candidate and checks which one wins.
TEST_F(ResourceDir, DerivationsInOrderOfPreference) {
    const fs::path exe = root_ / "links/app/bin/tavimor-desktop";
    shell::PathEnvironment env;
    env.executable = exe;
    env.appdir = "/opt/appdir";

    // No lib/ beside the executable: APPDIR, then /usr/lib.
    EXPECT_EQ(shell::resource_dir_for(env, "Mevo Tavimor").value(),
              fs::path("/opt/appdir/usr/lib/Mevo Tavimor"));
    // Without APPDIR the fallback is the fixed /usr/lib location, not anything derived from the
    // executable.
    env.appdir.reset();
    EXPECT_EQ(shell::resource_dir_for(env, "Mevo Tavimor").value(),
              fs::path("/usr/lib/Mevo Tavimor"));

    // lib/ beside it wins, as its canonical path.
    fs::create_directories(root_ / "real/lib/Mevo Tavimor");
    // APPDIR is set again to show that lib/<name> next to the executable's bin directory beats it;
    // comparing with fs::canonical proves the links/app symlink was resolved to real/.
    env.appdir = "/opt/appdir";
    EXPECT_EQ(shell::resource_dir_for(env, "Mevo Tavimor").value(),
              fs::canonical(root_ / "real/lib/Mevo Tavimor"));
    EXPECT_EQ(shell::resource_dir_for(env, "Mevo Tavimor").value().filename(), "Mevo Tavimor");

    // A plain file in its place does not count.
    fs::create_directories(root_ / "real/lib");
    // Other exists only as a regular file, so the lookup falls through to APPDIR as if lib/Other
    // were missing.
    std::ofstream(root_ / "real/lib/Other") << "x";
    EXPECT_EQ(shell::resource_dir_for(env, "Other").value(), fs::path("/opt/appdir/usr/lib/Other"));
}

// The executable sits in a directory that does not exist, so no lib/ candidate can exist and each
// case checks only how APPDIR and the working directory combine.
TEST(ResourceDirFromAppdir, IsAlwaysAbsolute) {
    struct Case {
        const char* name;
        std::optional<std::string> appdir;
        std::optional<fs::path> working_dir;
        std::optional<std::string> expected; // absent: an error
    };
    // A relative APPDIR such as app is joined onto /cwd, giving /cwd/app/usr/lib/<name>; with no
    // known working directory it cannot be made absolute, and the case expects an error rather
    // than a fall back to /usr/lib.
    const Case cases[] = {
        {"absolute APPDIR", "/opt/app", "/cwd", "/opt/app/usr/lib/Mevo Tavimor"},
        {"relative APPDIR: under the working directory", "app", "/cwd",
         "/cwd/app/usr/lib/Mevo Tavimor"},
        {"empty APPDIR names no directory", "", "/cwd", "/usr/lib/Mevo Tavimor"},
        {"no APPDIR", std::nullopt, "/cwd", "/usr/lib/Mevo Tavimor"},
        {"relative APPDIR, working directory unknown", "app", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::PathEnvironment env;
        env.executable = "/nowhere/bin/tavimor-desktop";
        env.appdir = c.appdir;
        env.working_dir = c.working_dir;
        auto dir = shell::resource_dir_for(env, "Mevo Tavimor");
        if (c.expected)
            EXPECT_EQ(dir.value(), fs::path(*c.expected));
        else
            EXPECT_FALSE(dir);
    }
}

TEST(ResourceDirWithoutExecutable, IsAnError) {
    // An empty environment, with no executable path, must yield an error rather than any fallback
    // directory.
    EXPECT_FALSE(shell::resource_dir_for(shell::PathEnvironment{}, "Mevo Tavimor"));
}

TEST(DataDir, DerivationTable) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg, home, passwd;
        std::optional<std::string> expected; // absent: an error
    };
    // Order checked here: an absolute XDG_DATA_HOME, then HOME, then the password database's home,
    // with relative homes joined to /cwd, so HOME relhome yields /cwd/relhome/.local/share/<id>.
    // An empty HOME counts as absent, while a relative XDG_DATA_HOME is skipped rather than joined
    // to the working directory.
    const Case cases[] = {
        {"absolute XDG_DATA_HOME", "/xdg", "/home/u", "/pw", "/xdg/org.mevo.tavimor"},
        {"relative XDG_DATA_HOME is ignored", "rel/xdg", "/home/u", "/pw",
         "/home/u/.local/share/org.mevo.tavimor"},
        {"empty XDG_DATA_HOME is ignored", "", "/home/u", "/pw",
         "/home/u/.local/share/org.mevo.tavimor"},
        {"HOME", std::nullopt, "/home/u", "/pw", "/home/u/.local/share/org.mevo.tavimor"},
        {"empty HOME: password database", std::nullopt, "", "/pw",
         "/pw/.local/share/org.mevo.tavimor"},
        {"no HOME: password database", std::nullopt, std::nullopt, "/pw",
         "/pw/.local/share/org.mevo.tavimor"},
        {"no home at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"absolute XDG_DATA_HOME needs no home", "/xdg", std::nullopt, std::nullopt,
         "/xdg/org.mevo.tavimor"},
        {"relative HOME: under the working directory", std::nullopt, "relhome", "/pw",
         "/cwd/relhome/.local/share/org.mevo.tavimor"},
        {"relative home in the password database", std::nullopt, "", "pw",
         "/cwd/pw/.local/share/org.mevo.tavimor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::PathEnvironment env;
        // A fixed working directory makes the relative-home cases produce predictable absolute
        // paths.
        env.working_dir = "/cwd";
        env.xdg_data_home = c.xdg;
        env.home = c.home;
        env.passwd_home = c.passwd;
        auto dir = shell::data_dir_for(env, "org.mevo.tavimor");
        if (c.expected)
            EXPECT_EQ(dir.value(), fs::path(*c.expected));
        else
            EXPECT_FALSE(dir);
    }
}

TEST(WebStorageDirs, DerivationTable) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg_data, xdg_cache, home, passwd;
        std::optional<std::pair<std::string, std::string>> expected; // absent: an error
    };
    // Data and cache come from the same home: an absolute XDG_DATA_HOME or XDG_CACHE_HOME replaces
    // .local/share or .cache respectively, and when no home can be found both fail together.
    const Case cases[] = {
        {"home",
         std::nullopt,
         std::nullopt,
         "/home/u",
         "/pw",
         {{"/home/u/.local/share/tavimor-desktop", "/home/u/.cache/tavimor-desktop"}}},
        {"absolute XDG directories",
         "/xd",
         "/xc",
         "/home/u",
         "/pw",
         {{"/xd/tavimor-desktop", "/xc/tavimor-desktop"}}},
        {"relative XDG directories are ignored",
         "rel/d",
         "rel/c",
         "/home/u",
         "/pw",
         {{"/home/u/.local/share/tavimor-desktop", "/home/u/.cache/tavimor-desktop"}}},
        {"empty HOME: password database",
         "",
         "",
         "",
         "/pw",
         {{"/pw/.local/share/tavimor-desktop", "/pw/.cache/tavimor-desktop"}}},
        {"relative HOME: under the working directory",
         std::nullopt,
         std::nullopt,
         "relhome",
         "/pw",
         {{"/cwd/relhome/.local/share/tavimor-desktop", "/cwd/relhome/.cache/tavimor-desktop"}}},
        {"no home at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::PathEnvironment env;
        env.working_dir = "/cwd";
        env.xdg_data_home = c.xdg_data;
        env.xdg_cache_home = c.xdg_cache;
        env.home = c.home;
        env.passwd_home = c.passwd;
        auto dirs = shell::web_storage_dirs_for(env, "tavimor-desktop");
        if (!c.expected) {
            EXPECT_FALSE(dirs);
            continue;
        }
        // ASSERT ends this case before value() is read on an error result.
        ASSERT_TRUE(dirs);
        EXPECT_EQ(dirs.value().data, fs::path(c.expected->first));
        EXPECT_EQ(dirs.value().cache, fs::path(c.expected->second));
    }
}

// A password entry larger than the first buffer is found all the same.
TEST(PasswdHome, BufferGrowsUntilTheEntryFits) {
    // A home path of over 3000 characters, expected back intact in every successful case.
    const std::string long_home = "/home/" + std::string(3000, 'h');
    struct Case {
        const char* name;
        std::size_t needed; // ERANGE below this size
        int error;          // the lookup's answer once it fits
        std::optional<std::string> expected;
    };
    // needed is the smallest buffer size the lookup accepts: 64 * 1024 makes passwd_home retry
    // with larger buffers, and size_t(-1) is never reached, so the growth must stop at some limit
    // and report no home.
    const Case cases[] = {
        {"fits at once", 1, 0, long_home},
        {"needs more than the first buffer", 64 * 1024, 0, long_home},
        {"never fits", std::size_t(-1), 0, std::nullopt},
        {"no entry", 1, ENOENT, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda has getpwuid_r's shape: it returns ERANGE while the buffer is too small, else
        // the case's error code, and on success sets *found to the entry it filled.
        auto home =
            shell::passwd_home([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
                *found = nullptr;
                if (size < c.needed)
                    return ERANGE;
                if (c.error)
                    return c.error;
                // Points into long_home rather than the supplied buffer; long_home outlives the
                // call, so the pointer is still valid when passwd_home builds its string from it.
                entry->pw_dir = const_cast<char*>(long_home.c_str());
                *found = entry;
                (void)buffer;
                return 0;
            });
        EXPECT_EQ(home, c.expected);
    }
}

TEST(CurrentPathEnvironment, ReadsTheProcess) {
    // Changes the process's HOME for the rest of the run; the other tests build their environments
    // by hand, so only this snapshot sees it.
    setenv("HOME", "", 1);
    shell::PathEnvironment env = shell::current_path_environment();
    ASSERT_TRUE(env.executable);
    // The executable path is the running test binary itself.
    EXPECT_EQ(env.executable->filename(), "unit_tests");
    EXPECT_EQ(env.working_dir, fs::current_path());
    // An empty HOME sends the resolver to the password database.
    EXPECT_TRUE(env.passwd_home);
}

} // namespace
