// Starting the server process. The child is made with vfork and prepared by
// our own code before it runs the server, because it must ask the kernel to
// kill it when the program ends, which no spawn call can ask for.

#include "src/server_spawn.h"

#include "src/descriptors.h"
#include "src/server_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace launcher {
namespace fs = std::filesystem;

namespace {

// Everything the child needs, made before the fork: between vfork and exec
// the child may only make system calls.
struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_dir;
    int log_out = -1; // -1: the null device
    int log_err = -1;
    pid_t parent;
    const IgnoredSignals* ignored;
};

// Why the child could not become the server. A vfork child shares the
// parent's memory, so it writes this where the parent reads it.
struct ChildFailure {
    enum Step { None, ProcessGroup, Streams, WorkingDir, Exec };
    volatile Step step = None;
    volatile int error = 0;
};

// `fd` as descriptor `target`, kept open across exec.
bool move_to(int fd, int target) {
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

bool open_null_as(int target, int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool moved = move_to(fd, target);
    if (fd != target)
        ::close(fd);
    return moved;
}

[[noreturn]] void fail(ChildFailure& failure, ChildFailure::Step step) {
    failure.error = errno;
    failure.step = step;
    ::_exit(127);
}

// Runs in the child: the signal dispositions the program was started with,
// death with the program, a process group of its own, standard streams, no
// other descriptor, working directory, then the server.
[[noreturn]] void become_server(const ChildPlan& plan, ChildFailure& failure) {
    // Every handler goes back to the default while all signals are blocked,
    // so none of the program's handlers can run in the child; what the
    // program's starter ignored stays ignored.
    struct sigaction default_action {
    }, ignore_action{};
    default_action.sa_handler = SIG_DFL;
    ignore_action.sa_handler = SIG_IGN;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, plan.ignored->contains(signal) ? &ignore_action : &default_action,
                        nullptr);
    }

    // The server dies with the program however the program ends. The program
    // may have ended before this took effect; then nobody waits for the server.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent)
        ::_exit(127);

    // The group is what the program kills: the server and whatever it starts.
    if (::setpgid(0, 0) != 0)
        fail(failure, ChildFailure::ProcessGroup);

    const bool streams =
        open_null_as(STDIN_FILENO, O_RDONLY) &&
        (plan.log_out >= 0
             ? move_to(plan.log_out, STDOUT_FILENO) && move_to(plan.log_err, STDERR_FILENO)
             : open_null_as(STDOUT_FILENO, O_WRONLY) && open_null_as(STDERR_FILENO, O_WRONLY));
    if (!streams)
        fail(failure, ChildFailure::Streams);
    // Only the three standard streams reach the server, whatever descriptors
    // the toolkit's threads hold open without close-on-exec at this moment.
    for_descriptors_from(STDERR_FILENO + 1, DescriptorAction::Close);

    if (::chdir(plan.working_dir) != 0)
        fail(failure, ChildFailure::WorkingDir);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    fail(failure, ChildFailure::Exec);
}

// Starts the child with every signal blocked, so that no handler of the
// program runs on the memory the two share until the child has reset them.
pid_t start_child(const ChildPlan& plan, ChildFailure& failure) {
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0)
        become_server(plan, failure);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return pid;
}

std::vector<char*> null_terminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string describe(const ChildFailure& failure, const ServerCommand& command,
                     const fs::path& program) {
    const std::string error = std::strerror(failure.error);
    switch (failure.step) {
    case ChildFailure::ProcessGroup:
        return error + " (process group)";
    case ChildFailure::Streams:
        return error + " (standard streams)";
    case ChildFailure::WorkingDir:
        return error + " (working directory " + command.working_dir.string() + ")";
    default:
        return error + " (" + program.string() + ")";
    }
}

} // namespace

shell::Result<ChildProcess> spawn_server(const ServerCommand& command) {
    // The program is named by an absolute path: the child changes its working
    // directory before the program is looked up.
    std::error_code error;
    const fs::path program = fs::absolute(command.program, error);
    if (error)
        return shell::Error{error.message()};
    std::vector<std::string> arguments{program.string(), command.argument};
    std::vector<std::string> environment = command.environment;
    std::vector<char*> argv = null_terminated(arguments);
    std::vector<char*> envp = null_terminated(environment);

    const ChildPlan plan{
        .program = program.c_str(),
        .argv = argv.data(),
        .envp = envp.data(),
        .working_dir = command.working_dir.c_str(),
        .log_out = command.log ? command.log->out.get() : -1,
        .log_err = command.log ? command.log->err.get() : -1,
        .parent = ::getpid(),
        .ignored = &command.ignored,
    };
    ChildFailure failure;
    const pid_t pid = start_child(plan, failure);
    if (pid < 0)
        return shell::Error{std::string(std::strerror(errno)) + " (" + program.string() + ")"};
    if (failure.step != ChildFailure::None) {
        // The child ended without becoming the server; it is ours to collect.
        ::waitpid(pid, nullptr, 0);
        return shell::Error{describe(failure, command, program)};
    }
    return ChildProcess{pid};
}

} // namespace launcher
