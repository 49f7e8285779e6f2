#include "scratch_dir.h"
#include "src/launcher.h"
#include "src/readiness.h"
#include "src/server_launch.h"
#include "src/server_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Scratch = ScratchDir;

TEST(ServerPaths, AllLieUnderResources) {
    const launcher::ServerPaths paths = launcher::server_paths("/opt/lib/Mevo Tavimor");
    const fs::path r = "/opt/lib/Mevo Tavimor/resources";
    EXPECT_EQ(paths.root, r);
    EXPECT_EQ(paths.node, r / "node/node");
    EXPECT_EQ(paths.entry_script, r / "app/server/index.js");
    EXPECT_EQ(paths.server_dir, r / "app/server");
    EXPECT_EQ(paths.audiveris, r / "audiveris/bin/Audiveris");
    EXPECT_EQ(paths.pdftoppm, r / "poppler/bin/pdftoppm");
    EXPECT_EQ(paths.python, r / "python/bin/python3");
    EXPECT_EQ(paths.poppler_lib, r / "poppler/lib");
}

TEST(ServerEnvironment, EditsReplaceRemoveAndKeep) {
    const auto paths = launcher::server_paths("/res");
    const std::vector<std::string> inherited{
        "PATH=/usr/bin", "PYTHONHOME=/py/home", "PYTHONPATH=/py/path", "LD_LIBRARY_PATH=/old",
        "PORT=1",        "DATA_DIR_EXTRA=kept", "NODE_BIN_X=kept",     "EMPTY=",
    };
    const auto env = launcher::apply_environment_edits(
        inherited, launcher::server_environment_edits(paths, "/data/org.mevo.tavimor", 8080));
    const std::vector<std::string> expected{
        "PATH=/usr/bin",
        "DATA_DIR_EXTRA=kept",
        "NODE_BIN_X=kept",
        "EMPTY=",
        "DATA_DIR=/data/org.mevo.tavimor",
        "PORT=8080",
        "NODE_BIN=/res/resources/node/node",
        "AUDIVERIS_BIN=/res/resources/audiveris/bin/Audiveris",
        "PDFTOPPM_BIN=/res/resources/poppler/bin/pdftoppm",
        "PYTHON_BIN=/res/resources/python/bin/python3",
        "LD_LIBRARY_PATH=/res/resources/poppler/lib",
    };
    EXPECT_EQ(env, expected);
}

TEST(ServerEnvironment, PortIsPlainDecimal) {
    const auto paths = launcher::server_paths("/res");
    for (std::uint16_t port : {1, 80, 999, 1024, 65535}) {
        const auto edits = launcher::server_environment_edits(paths, "/d", port);
        EXPECT_EQ(edits[3].name, "PORT");
        EXPECT_EQ(*edits[3].value, std::to_string(port));
    }
}

TEST(LogFilePath, FollowsTmpdir) {
    struct Case {
        const char* tmpdir;
        const char* expected;
    };
    for (const Case& c : {Case{nullptr, "/tmp/tavimor-server.log"}, Case{"", "tavimor-server.log"},
                          Case{"/var/tmp/x", "/var/tmp/x/tavimor-server.log"}}) {
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(launcher::log_file_path(), fs::path(c.expected));
    }
}

TEST_F(Scratch, LogFileIsTruncatedAndSharedByBothStreams) {
    const fs::path path = dir_ / "server.log";
    std::ofstream(path) << "the previous run, much longer than this one\n";
    auto log = launcher::open_log_file(path);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log.value());
    EXPECT_EQ(fs::file_size(path), 0u);
    const launcher::LogFile& files = *log.value();
    // One open file description: writes on either go to the end of the other's.
    ASSERT_EQ(write(files.out.get(), "out 1\n", 6), 6);
    ASSERT_EQ(write(files.err.get(), "err 1\n", 6), 6);
    ASSERT_EQ(write(files.out.get(), "out 2\n", 6), 6);
    EXPECT_EQ(read(path), "out 1\nerr 1\nout 2\n");
    EXPECT_TRUE(fcntl(files.out.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(files.err.get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(Scratch, LogFileThatCannotBeOpenedIsNoError) {
    fs::create_symlink(dir_ / "victim", dir_ / "planted.log");
    std::ofstream(dir_ / "victim") << "precious";
    for (const fs::path& path : {dir_ / "missing/server.log", dir_ / "planted.log"}) {
        auto log = launcher::open_log_file(path);
        ASSERT_TRUE(log) << path;
        EXPECT_FALSE(log.value()) << path;
    }
    EXPECT_EQ(read(dir_ / "victim"), "precious");
}

TEST_F(Scratch, SpawnFailuresAreReported) {
    fs::create_directories(dir_ / "server");
    std::ofstream(dir_ / "not-executable") << "#!/bin/sh\n";
    struct Case {
        const char* name;
        fs::path program;
        fs::path working_dir;
    };
    const Case cases[] = {
        {"program missing", dir_ / "missing", dir_ / "server"},
        {"program not executable", dir_ / "not-executable", dir_ / "server"},
        {"working directory missing", "/bin/true", dir_ / "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = launcher::spawn_server({.program = c.program,
                                             .argument = "x",
                                             .working_dir = c.working_dir,
                                             .environment = {},
                                             .log = nullptr});
        EXPECT_FALSE(child);
    }
}

TEST_F(Scratch, SpawnedServerGetsItsCommandAndStreams) {
    fs::create_directories(dir_ / "server");
    std::ofstream(dir_ / "report.sh") << "echo \"cwd=$(pwd) only=$ONLY\"\n"
                                         "echo \"stdin=$(cat)\" >&2\n";
    auto log = launcher::open_log_file(dir_ / "out.log");
    ASSERT_TRUE(log && log.value());
    auto child = launcher::spawn_server({
        .program = "/bin/sh",
        .argument = (dir_ / "report.sh").string(),
        .working_dir = dir_ / "server",
        .environment = {"ONLY=this"},
        .log = &*log.value(),
    });
    ASSERT_TRUE(child) << child.error().description;
    int status = 0;
    ASSERT_EQ(waitpid(child.value().pid, &status, 0), child.value().pid);
    EXPECT_EQ(read(dir_ / "out.log"), "cwd=" + (dir_ / "server").string() + " only=this\nstdin=\n");
}

// A fake server port on a fake clock that records what the wait does.
struct FakeServer {
    // How many attempts it refuses before it accepts; negative: all of them.
    explicit FakeServer(int refusals) : refusals(refusals) {}

    std::chrono::steady_clock::time_point clock{};
    std::vector<std::string> trace;
    int refusals;

    launcher::ReadinessProbe probe() {
        return {
            .now = [this] { return clock; },
            .sleep =
                [this](std::chrono::milliseconds pause) {
                    trace.push_back("sleep " + std::to_string(pause.count()));
                    clock += pause;
                },
            .try_connect =
                [this] {
                    trace.push_back("connect");
                    return refusals >= 0 && refusals-- == 0;
                },
        };
    }
    long attempts() const { return std::count(trace.begin(), trace.end(), "connect"); }
};

TEST(Readiness, FirstAttemptAtOnceAndPausesOnlyAfterFailures) {
    FakeServer server(3);
    EXPECT_TRUE(launcher::wait_until_ready(server.probe()));
    EXPECT_EQ(server.trace,
              (std::vector<std::string>{"connect", "sleep 150", "connect", "sleep 150", "connect",
                                        "sleep 150", "connect"}));
}

TEST(Readiness, NoAttemptStartsOnceTheDeadlineHasPassed) {
    FakeServer short_wait(-1);
    EXPECT_FALSE(launcher::wait_until_ready(short_wait.probe(), 1s));
    // Attempts at 0, 150, ..., 900 ms; at 1050 ms the deadline has passed.
    EXPECT_EQ(short_wait.attempts(), 7);
    FakeServer full_wait(-1);
    EXPECT_FALSE(launcher::wait_until_ready(full_wait.probe()));
    EXPECT_EQ(full_wait.attempts(), 400); // 60 s of refusals, 150 ms apart
}

TEST(Readiness, WorkInTheFirstPauseKeepsTheAttemptsApart) {
    struct Case {
        const char* name;
        std::chrono::milliseconds work;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"short work: the rest of the pause",
         100ms,
         {"connect", "work", "sleep 50", "connect", "sleep 150", "connect"}},
        {"long work: no pause left", 200ms, {"connect", "work", "connect", "sleep 150", "connect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(2);
        auto with_work = launcher::with_work_in_first_pause(server.probe(), [&] {
            server.trace.push_back("work");
            server.clock += c.work;
        });
        EXPECT_TRUE(launcher::wait_until_ready(with_work));
        EXPECT_EQ(server.trace, c.expected);
    }
}

TEST(Readiness, ConnectsToTheLoopbackPort) {
    const std::uint16_t port = launcher::pick_free_port();
    EXPECT_NE(port, 0);
    EXPECT_FALSE(launcher::try_connect_loopback(port));

    shell::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    EXPECT_TRUE(launcher::try_connect_loopback(port));
    // The probe sends nothing: the accepted connection is closed with no data.
    shell::UniqueFd accepted(accept(listener.get(), nullptr, nullptr));
    char byte;
    EXPECT_EQ(recv(accepted.get(), &byte, 1, 0), 0);
}

TEST(ServerProcess, TakeEmptiesTheSlotOnce) {
    launcher::ServerProcess server;
    int stops = 0;
    server.take_and([&](launcher::ChildProcess) { ++stops; });
    EXPECT_EQ(stops, 0);
    server.store({41});
    server.store({42}); // replaces the first without stopping it
    pid_t taken = 0;
    server.take_and([&](launcher::ChildProcess child) {
        ++stops;
        taken = child.pid;
    });
    server.take_and([&](launcher::ChildProcess) { ++stops; });
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(taken, 42);
}

} // namespace
