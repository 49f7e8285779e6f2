/*
 * Unit tests for the launcher that starts the bundled server. They cover where the server's files
 * lie under the install root, how its environment is built, how the private log file is opened or
 * refused, and how a child is spawned with its directory, streams and signals, and dies with its
 * starter. They also cover reading a child's end without collecting it, the readiness wait driven
 * through a fake clock, the loopback probe, and the slot that holds the running server. Tests that
 * change process-wide settings such as the umask, signal mask or handlers restore them after the
 * call under test.
 */
#include "scratch_dir.h"
#include "src/launcher.h"
#include "src/readiness.h"
#include "src/server_launch.h"
#include "src/server_process.h"
#include "src/server_spawn.h"
#include "src/server_status.h"
#include "src/signals.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Scratch = ScratchDir;

// server_paths appends "resources" to the install root it is given, and every tool lies at a fixed
// place below that; the space in the root must come through unchanged.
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

// Matching is on the whole name: DATA_DIR_EXTRA and NODE_BIN_X survive although they start with
// edited names. PYTHONHOME and PYTHONPATH disappear, PORT and LD_LIBRARY_PATH are replaced, and
// EMPTY= is kept as an ordinary entry.
TEST(ServerEnvironment, EditsReplaceRemoveAndKeep) {
    const auto paths = launcher::server_paths("/res");
    const std::vector<std::string> inherited{
        "PATH=/usr/bin", "PYTHONHOME=/py/home", "PYTHONPATH=/py/path", "LD_LIBRARY_PATH=/old",
        "PORT=1",        "DATA_DIR_EXTRA=kept", "NODE_BIN_X=kept",     "EMPTY=",
    };
    const auto env = launcher::apply_environment_edits(
        inherited, launcher::server_environment_edits(paths, "/data/org.mevo.tavimor", 8080));
    // Untouched entries keep their inherited order, then each set variable follows in edit order,
    // so a replaced PORT moves to the end. LD_LIBRARY_PATH becomes the poppler directory alone:
    // the inherited /old is dropped, not joined.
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
        // This relies on PORT being the fourth edit; reordering the edit list breaks the test. The
        // value is dereferenced, so this edit must carry one.
        EXPECT_EQ(edits[3].name, "PORT");
        EXPECT_EQ(*edits[3].value, std::to_string(port));
    }
}

// An unset TMPDIR and an empty one both fall back to /tmp; otherwise the fixed file name is joined
// onto TMPDIR.
TEST(LogFilePath, FollowsTmpdir) {
    struct Case {
        const char* tmpdir;
        const char* expected;
    };
    for (const Case& c :
         {Case{nullptr, "/tmp/tavimor-server.log"}, Case{"", "/tmp/tavimor-server.log"},
          Case{"/var/tmp/x", "/var/tmp/x/tavimor-server.log"}}) {
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(launcher::log_file_path(), fs::path(c.expected));
    }
}

TEST_F(Scratch, LogFileIsPrivateWhetherNewOrTakenOver) {
    // With umask 0 nothing masks the mode, so the 0600 seen below is what open_log_file itself
    // sets.
    const mode_t previous_umask = umask(0);
    const fs::path fresh = dir_ / "fresh.log", taken_over = dir_ / "old.log";
    std::ofstream(taken_over) << "an earlier run\n";
    // The existing file starts group- and world-readable, so the check shows that taking a file
    // over tightens its mode.
    ASSERT_EQ(chmod(taken_over.c_str(), 0644), 0);
    for (const fs::path& path : {fresh, taken_over}) {
        SCOPED_TRACE(path.filename().string());
        auto log = launcher::open_log_file(path);
        // The outer result must succeed and must also hold a file; an empty inner value means the
        // path was refused.
        ASSERT_TRUE(log && log.value());
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // The 07777 mask also takes in the setuid, setgid and sticky bits, so they must be clear
        // as well.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    umask(previous_umask);
}

TEST_F(Scratch, LogFileIsTruncatedAppendedAndSharedByBothStreams) {
    const fs::path path = dir_ / "server.log";
    std::ofstream(path) << "the previous run, much longer than this one\n";
    auto log = launcher::open_log_file(path);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log.value());
    // Opening truncates: a longer earlier log is emptied, not overwritten in place.
    EXPECT_EQ(fs::file_size(path), 0u);
    const launcher::LogFile& files = *log.value();
    // One open file description: writes on either go to the end of the other's.
    ASSERT_EQ(write(files.out.get(), "out 1\n", 6), 6);
    ASSERT_EQ(write(files.err.get(), "err 1\n", 6), 6);
    ASSERT_EQ(write(files.out.get(), "out 2\n", 6), 6);
    // The three writes land in order at offsets 0, 6 and 12, which shows the two descriptors share
    // one file offset.
    EXPECT_EQ(read(path), "out 1\nerr 1\nout 2\n");
    // A writer that still holds the file at a later offset, as an earlier
    // server would, cannot make it skip ahead: the log appends.
    {
        shell::UniqueFd stray(open(path.c_str(), O_WRONLY));
        // Writing at offset 100 and then truncating to zero means the next log write must land at
        // 0. Without O_APPEND it would land at the shared offset 18, leaving a hole before it.
        ASSERT_EQ(pwrite(stray.get(), "stray\n", 6, 100), 6);
        ASSERT_EQ(ftruncate(stray.get(), 0), 0);
    }
    ASSERT_EQ(write(files.err.get(), "err 2\n", 6), 6);
    EXPECT_EQ(read(path), "err 2\n");
    for (int fd : {files.out.get(), files.err.get()}) {
        // Close-on-exec is expected on both descriptors as returned by open_log_file.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        const int flags = fcntl(fd, F_GETFL);
        EXPECT_TRUE(flags & O_APPEND);
        // A blocking descriptor makes a full log wait rather than fail with EAGAIN.
        EXPECT_FALSE(flags & O_NONBLOCK); // the server may write as much as it likes
    }
}

// For each thing planted at the log path, open_log_file must still succeed, but with no file, and
// must leave whatever is there unchanged.
TEST_F(Scratch, LogPathThatIsNotOurOwnFileIsLeftAlone) {
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "precious";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant; // puts something at the log path
    };
    const Case cases[] = {
        {"missing directory", [](const fs::path&) {}},
        {"symbolic link", [&](const fs::path& log) { fs::create_symlink(victim, log); }},
        {"hard link", [&](const fs::path& log) { fs::create_hard_link(victim, log); }},
        // Nobody reads it: an open that waited for a reader would never return.
        {"FIFO", [](const fs::path& log) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }},
        {"directory", [](const fs::path& log) { fs::create_directory(log); }},
        {"another user's file",
         [](const fs::path& log) {
             std::ofstream(log) << "theirs";
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing-directory case points into a subdirectory that does not exist, so the plant
        // does nothing there.
        const fs::path log = std::string(c.name) == "missing directory"
                                 ? dir_ / "missing/server.log"
                                 : dir_ / (std::string(c.name) + ".log");
        c.plant(log);
        // For non-root users the file stays ours and the case is skipped. It is still planted
        // because the final check reads it.
        if (std::string(c.name) == "another user's file" && geteuid() != 0)
            continue; // only root can give a file away
        struct stat before {};
        // lstat looks at the link itself, not its target. Its result is unchecked: for the missing
        // path both stats stay zeroed and compare equal.
        lstat(log.c_str(), &before);
        auto opened = launcher::open_log_file(log);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(opened.value());
        struct stat after {};
        lstat(log.c_str(), &after);
        EXPECT_EQ(before.st_size, after.st_size);
        EXPECT_EQ(before.st_mode, after.st_mode);
    }
    // The symbolic and hard links both reach the victim, so its intact contents show that nothing
    // was truncated or written through them.
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(dir_ / "another user's file.log"), "theirs");
}

// Each failure must come back as an error whose description names the offending path: the program,
// or the working directory.
TEST_F(Scratch, SpawnFailuresAreReportedWithWhatIsMissing) {
    fs::create_directories(dir_ / "server");
    std::ofstream(dir_ / "not-executable") << "#!/bin/sh\n";
    struct Case {
        const char* name;
        fs::path program;
        fs::path working_dir;
        fs::path named; // what the error must name
    };
    const Case cases[] = {
        {"program missing", dir_ / "missing", dir_ / "server", dir_ / "missing"},
        {"program not executable", dir_ / "not-executable", dir_ / "server",
         dir_ / "not-executable"},
        {"working directory missing", "/bin/true", dir_ / "missing", dir_ / "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = launcher::spawn_server({.program = c.program,
                                             .argument = "x",
                                             .working_dir = c.working_dir,
                                             .environment = {},
                                             .log = nullptr,
                                             .ignored = {}});
        ASSERT_FALSE(child);
        EXPECT_NE(child.error().description.find(c.named.string()), std::string::npos)
            << child.error().description;
    }
    // Every failed child was collected: none is left to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Scratch, SpawnedServerGetsItsCommandStreamsAndSignals) {
    fs::create_directories(dir_ / "server");
    // The script reports its directory and the one variable passed in, then stdin on stderr, its
    // blocked and ignored signal sets, whether the stray descriptor number is open, and whether
    // field 5 of /proc/$$/stat (the process group) equals its pid.
    std::ofstream(dir_ / "report.sh")
        << "echo \"cwd=$(pwd) only=$ONLY\"\n"
           "echo \"stdin=$(cat)\" >&2\n"
           "grep -E '^Sig(Blk|Ign):' /proc/$$/status\n"
           "test -e /proc/$$/fd/$STRAY || echo no stray\n"
           "test $(cut -d' ' -f5 /proc/$$/stat) = $$ && echo group leader\n";
    auto log = launcher::open_log_file(dir_ / "out.log");
    ASSERT_TRUE(log && log.value());
    // What the program does to its own signals must not reach the server;
    // what its starter ignored must.
    launcher::IgnoredSignals starter_ignored;
    // SIGHUP stands for what the launcher's own starter ignored and must stay ignored in the
    // server. SIGUSR1 blocked and SIGUSR2 ignored here are the launcher's own changes and must not
    // be inherited.
    starter_ignored.add(SIGHUP);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    auto* previous_handler = signal(SIGUSR2, SIG_IGN);
    // An inherited descriptor without close-on-exec.
    const int stray = open("/dev/null", O_RDONLY);
    // It must be above 2 so that it cannot be mistaken for one of the standard streams the spawn
    // sets up.
    ASSERT_GT(stray, 2);
    auto child = launcher::spawn_server({
        .program = "/bin/sh",
        .argument = (dir_ / "report.sh").string(),
        .working_dir = dir_ / "server",
        .environment = {"ONLY=this", "STRAY=" + std::to_string(stray)},
        .log = &*log.value(),
        .ignored = starter_ignored,
    });
    // These are undone right after the spawn and before any assertion, so a failure does not leave
    // them in force for later tests.
    close(stray);
    signal(SIGUSR2, previous_handler);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(child) << child.error().description;
    int status = 0;
    ASSERT_EQ(waitpid(child.value().pid, &status, 0), child.value().pid);
    // Both streams reach the same log. stdin ends at once, so cat prints nothing. SigBlk is all
    // zero, and SigIgn has only bit 0 set, the bit for signal 1, SIGHUP. The stray descriptor is
    // closed, and the server leads its own process group.
    EXPECT_EQ(read(dir_ / "out.log"), "cwd=" + (dir_ / "server").string() +
                                          " only=this\nstdin=\nSigBlk:\t0000000000000000\n"
                                          "SigIgn:\t0000000000000001\nno stray\ngroup leader\n");
}

TEST(SpawnedServer, DiesWithTheProcessThatStartedIt) {
    // The test becomes the server's reaper once its starter is gone, so that
    // it sees how the server ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The pipe carries the server's pid from the forked starter back to the test.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t starter = fork();
    ASSERT_NE(starter, -1);
    if (starter == 0) {
        auto child = launcher::spawn_server({.program = "/bin/sleep",
                                             .argument = "60",
                                             .working_dir = "/",
                                             .environment = {},
                                             .log = nullptr,
                                             .ignored = {}});
        // On a failed spawn -1 is sent, so the check below fails at once instead of waiting on a
        // bad pid.
        const pid_t pid = child ? child.value().pid : -1;
        [[maybe_unused]] auto written = write(pipe_fds[1], &pid, sizeof pid);
        // _exit skips destructors and atexit handlers, so the forked copy does not run the test
        // framework's teardown.
        _exit(0); // without a word to the server
    }
    close(pipe_fds[1]);
    pid_t server = -1;
    ASSERT_EQ(::read(pipe_fds[0], &server, sizeof server), ssize_t(sizeof server));
    close(pipe_fds[0]);
    ASSERT_GT(server, 0);
    // The starter is collected first. The orphaned server is then the test's child through the
    // subreaper setting, so it can be waited for. If it were not killed, this wait would last the
    // full 60 s and end in a normal exit.
    ASSERT_EQ(waitpid(starter, nullptr, 0), starter);
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// record() captures the signals ignored at the moment it is called. SIGCHLD is left out even when
// ignored, and signals left at their default, such as SIGTERM, are not included.
TEST(InheritedSignals, IgnoredOnesAreRecordedButNeverChildSignals) {
    struct sigaction ignore {
    }, previous_hup{}, previous_usr1{}, previous_chld{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &previous_hup);
    sigaction(SIGUSR1, &ignore, &previous_usr1);
    sigaction(SIGCHLD, &ignore, &previous_chld);
    const auto recorded = launcher::IgnoredSignals::record();
    // The dispositions are restored before the checks so that a failing expectation cannot leave
    // them ignored.
    sigaction(SIGHUP, &previous_hup, nullptr);
    sigaction(SIGUSR1, &previous_usr1, nullptr);
    sigaction(SIGCHLD, &previous_chld, nullptr);
    EXPECT_TRUE(recorded.contains(SIGHUP));
    EXPECT_TRUE(recorded.contains(SIGUSR1));
    EXPECT_FALSE(recorded.contains(SIGCHLD)); // taken back by the program
    EXPECT_FALSE(recorded.contains(SIGTERM));
}

TEST(ServerStatus, OnlyAFailedEndIsReportedAndNothingIsCollected) {
    struct Case {
        const char* script;
        bool ends;
        std::optional<std::string> expected;
    };
    // server_failure gives a message only for a nonzero exit or a signal; a clean exit and a child
    // still running both give nothing. The signal text carries the signal's standard description.
    const Case cases[] = {
        {"exit 3", true, "exit status 3"},
        {"exit 0", true, std::nullopt},
        {"kill -9 $$", true, "signal 9 (Killed)"},
        {"sleep 60", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", c.script, nullptr);
            // Reached only if execl fails; 127 then marks the child's end.
            _exit(127);
        }
        siginfo_t info{};
        if (c.ends) {
            // WNOWAIT waits for the end but leaves the child as a zombie, so server_failure has an
            // ended, uncollected child to inspect.
            ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
        }
        EXPECT_EQ(launcher::server_failure(pid), c.expected);
        // Asked twice, the same answer: the first look collected nothing.
        EXPECT_EQ(launcher::server_failure(pid), c.expected);
        // The kill ends the sleeping case and does nothing to a zombie; the waitpid then collects
        // every case, so no child outlives its iteration.
        kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
    }
}

// A fake server port on a fake clock that records what the wait does.
struct FakeServer {
    // How many attempts it refuses before it accepts; negative: all of them.
    explicit FakeServer(int refusals) : refusals(refusals) {}

    // The fake clock starts at the clock's epoch. now() returns the current reading and then
    // advances it by tick, and sleep advances it by exactly the pause.
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::string> trace;
    int refusals;
    // How far the clock moves at each reading: a real one never stands still.
    std::chrono::microseconds tick{1};

    launcher::ReadinessProbe probe() {
        return {
            .now = [this] { return std::exchange(clock, clock + tick); },
            .sleep =
                [this](std::chrono::milliseconds pause) {
                    trace.push_back("sleep " + std::to_string(pause.count()));
                    clock += pause;
                },
            .try_connect =
                [this] {
                    trace.push_back("connect");
                    // With refusals = 3 the calls see 3, 2, 1 and then 0, giving false three times
                    // and then true. A negative count short-circuits before the decrement, so
                    // every attempt is refused.
                    return refusals >= 0 && refusals-- == 0;
                },
        };
    }
    long attempts() const { return std::count(trace.begin(), trace.end(), "connect"); }
};

// Three refusals give four attempts with a 150 ms pause between each pair: none before the first
// attempt and none after the success.
TEST(Readiness, FirstAttemptAtOnceAndPausesOnlyAfterFailures) {
    FakeServer server(3);
    EXPECT_TRUE(launcher::wait_until_ready(server.probe()));
    EXPECT_EQ(server.trace,
              (std::vector<std::string>{"connect", "sleep 150", "connect", "sleep 150", "connect",
                                        "sleep 150", "connect"}));
}

TEST(Readiness, NoAttemptStartsOnceTheDeadlineHasPassed) {
    FakeServer short_wait(-1);
    // Attempts fall at 0, 150, …, 900 ms, which is seven. By the next one, at about 1050 ms, the 1
    // s deadline has passed.
    EXPECT_FALSE(launcher::wait_until_ready(short_wait.probe(), 1s));
    // Attempts at 0, 150, ..., 900 ms; at 1050 ms the deadline has passed.
    EXPECT_EQ(short_wait.attempts(), 7);
    FakeServer full_wait(-1);
    EXPECT_FALSE(launcher::wait_until_ready(full_wait.probe()));
    // The default deadline is 60 s, and attempts at 0 to 59850 ms make 400. The extra microsecond
    // of each reading puts the 60000 ms slot just past the deadline.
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
        // with_work_in_first_pause runs the work during the first pause and then sleeps only what
        // remains of 150 ms. Later pauses are untouched, and two refusals give three attempts.
        auto with_work = launcher::with_work_in_first_pause(server.probe(), [&] {
            server.trace.push_back("work");
            server.clock += c.work;
        });
        EXPECT_TRUE(launcher::wait_until_ready(with_work));
        EXPECT_EQ(server.trace, c.expected);
    }
}

TEST(Readiness, PausesAreNeverShorterOnAClockThatMoves) {
    const std::chrono::milliseconds works[] = {0ms, 100ms, 200ms};
    for (auto work : works) {
        SCOPED_TRACE(work.count());
        FakeServer server(4);
        // Each clock reading now takes 0.3 ms, yet the expected pauses are still exactly 150 ms,
        // or 150 ms minus the work. The time spent reading the clock is never taken off a pause.
        server.tick = 300us;
        auto with_work = launcher::with_work_in_first_pause(server.probe(), [&] {
            server.trace.push_back("work");
            server.clock += work;
        });
        EXPECT_TRUE(launcher::wait_until_ready(with_work));
        // The work and the rest of the first pause make a whole pause at least;
        // every later pause is a whole one.
        std::vector<std::string> expected{"connect", "work"};
        if (work < 150ms)
            expected.push_back("sleep " + std::to_string((150ms - work).count()));
        for (int i = 0; i < 3; ++i)
            expected.insert(expected.end(), {"connect", "sleep 150"});
        expected.push_back("connect");
        EXPECT_EQ(server.trace, expected);
    }
}

TEST(Readiness, ConnectsToTheLoopbackPort) {
    const std::uint16_t port = launcher::pick_free_port();
    EXPECT_NE(port, 0);
    // Nothing listens yet on the chosen port, so the probe must report no server.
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
    // recv returning 0 means the peer closed the connection in order without sending anything, so
    // the probe disconnects at once.
    EXPECT_EQ(recv(accepted.get(), &byte, 1, 0), 0);
}

// A socket connected to itself: bound to a port and connected to that same
// port, which the kernel accepts when nothing listens there.
TEST(Readiness, ConnectionToItselfIsNoServer) {
    const std::uint16_t port = launcher::pick_free_port();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    shell::UniqueFd self(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(bind(self.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Binding the port and then connecting to that same port makes the kernel join the socket to
    // itself.
    ASSERT_EQ(connect(self.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(launcher::connected_to_itself(self.get()));

    shell::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const std::uint16_t other = launcher::pick_free_port();
    address.sin_port = htons(other);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    shell::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A real connection from another socket to a listener must not be taken for one to itself.
    EXPECT_FALSE(launcher::connected_to_itself(client.get()));
}

// The probe itself, where the kernel has one local port to hand out and it is
// the server's: in a network namespace of the test's own, which needs root.
TEST(Readiness, ProbeThatReachesItselfIsARefusal) {
    // The namespace and port-range changes happen in a child, so the test process keeps its own
    // network.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        shell::UniqueFd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq loopback{};
        std::strcpy(loopback.ifr_name, "lo");
        // A new network namespace starts with loopback down, so it is brought up before any
        // connection.
        loopback.ifr_flags = IFF_UP | IFF_RUNNING;
        constexpr std::uint16_t port = 40001;
        std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
        // A range of one port forces the probe's own local port to be 40001, the very port it
        // targets, so the probe connects to itself.
        range << port << " " << port << std::flush;
        if (ioctl(control.get(), SIOCSIFFLAGS, &loopback) != 0 || !range)
            _exit(77);
        // Exit 0 means the probe reported a refusal, 1 means it took its own connection for the
        // server, and 77 means the namespace could not be set up.
        _exit(launcher::try_connect_loopback(port) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no network namespace of our own (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a connection to itself counted as the server";
}

TEST(ServerProcess, TakeEmptiesTheSlotOnce) {
    // take_and_stop on an empty slot calls nothing.
    launcher::ServerProcess server;
    int stops = 0;
    server.take_and_stop([&](launcher::ChildProcess) { ++stops; });
    EXPECT_EQ(stops, 0);
    server.store({41});
    // A second store replaces the held child without calling any stop.
    server.store({42}); // replaces the first without stopping it
    pid_t taken = 0;
    server.take_and_stop([&](launcher::ChildProcess child) {
        ++stops;
        taken = child.pid;
    });
    // After the first take empties the slot, a further take calls nothing, so exactly one stop
    // ever sees pid 42.
    server.take_and_stop([&](launcher::ChildProcess) { ++stops; });
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(taken, 42);
}

} // namespace
