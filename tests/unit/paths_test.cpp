#include "scratch_dir.h"
#include "shell/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ResourceDir : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        root_ = dir_;
        fs::create_directories(root_ / "real/bin");
        fs::create_directories(root_ / "links");
        // The executable is reached through a link from elsewhere.
        fs::create_symlink(root_ / "real", root_ / "links/app");
    }
    fs::path root_;
};

TEST_F(ResourceDir, DerivationsInOrderOfPreference) {
    const fs::path exe = root_ / "links/app/bin/tavimor-desktop";
    shell::PathEnvironment env;
    env.executable = exe;
    env.appdir = "/opt/appdir";

    // No lib/ beside the executable: APPDIR, then /usr/lib.
    EXPECT_EQ(shell::resource_dir_for(env, "Mevo Tavimor").value(),
              fs::path("/opt/appdir/usr/lib/Mevo Tavimor"));
    env.appdir.reset();
    EXPECT_EQ(shell::resource_dir_for(env, "Mevo Tavimor").value(),
              fs::path("/usr/lib/Mevo Tavimor"));

    // lib/ beside it wins, as its canonical path.
    fs::create_directories(root_ / "real/lib/Mevo Tavimor");
    env.appdir = "/opt/appdir";
    EXPECT_EQ(shell::resource_dir_for(env, "Mevo Tavimor").value(),
              fs::canonical(root_ / "real/lib/Mevo Tavimor"));
    EXPECT_EQ(shell::resource_dir_for(env, "Mevo Tavimor").value().filename(), "Mevo Tavimor");

    // A plain file in its place does not count.
    fs::create_directories(root_ / "real/lib");
    std::ofstream(root_ / "real/lib/Other") << "x";
    EXPECT_EQ(shell::resource_dir_for(env, "Other").value(), fs::path("/opt/appdir/usr/lib/Other"));
}

TEST(ResourceDirWithoutExecutable, IsAnError) {
    EXPECT_FALSE(shell::resource_dir_for(shell::PathEnvironment{}, "Mevo Tavimor"));
}

TEST(DataDir, DerivationTable) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg, home, passwd;
        std::optional<std::string> expected; // absent: an error
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::PathEnvironment env;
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

TEST(CurrentPathEnvironment, ReadsTheProcess) {
    setenv("HOME", "", 1);
    shell::PathEnvironment env = shell::current_path_environment();
    ASSERT_TRUE(env.executable);
    EXPECT_EQ(env.executable->filename(), "unit_tests");
    // An empty HOME sends the resolver to the password database.
    EXPECT_TRUE(env.passwd_home);
}

} // namespace
