/*
 * Runs a context-building function on a new pthread with a chosen stack size and joins it. The job
 * lives on the caller's stack while the caller waits. An exception from the body is printed and
 * leaves the context empty; a thread that cannot start yields the strerror text instead.
 */
#include "src/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace launcher {
namespace {

// Linux limits a thread name to 16 bytes, including the terminating NUL.
constexpr const char* kThreadName = "create-context"; // at most 15 characters

struct Job {
    std::unique_ptr<shell::Assets> assets;
    ContextBuild build;
    std::optional<shell::ApplicationContext> context;
};

void* run_job(void* data) {
    auto& job = *static_cast<Job*>(data);
    pthread_setname_np(pthread_self(), kThreadName);
    try {
        job.context = job.build(std::move(job.assets));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "thread '%s' failed: %s\n", kThreadName, failure.what());
    }
    return nullptr;
}

} // namespace

ThreadOutcome build_on_context_thread(std::unique_ptr<shell::Assets> assets, ContextBuild build,
                                      std::size_t stack_size) {
    Job job{std::move(assets), build, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int status = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    // When setting the stack size fails, pthread_create is skipped and that status is reported as
    // a failed start.
    if (status == 0)
        status = pthread_create(&thread, &attributes, run_job, &job);
    pthread_attr_destroy(&attributes);
    if (status != 0)
        return ThreadOutcome{std::strerror(status), std::nullopt};
    pthread_join(thread, nullptr);
    return ThreadOutcome{std::nullopt, std::move(job.context)};
}

} // namespace launcher
