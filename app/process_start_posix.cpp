/*
 * Ends the process with buffered output written, and runs a job on a thread with a stack of the
 * caller's size, waiting until it returns.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "process_start.h"

namespace vorn::app {

namespace {

struct Job {
    void (*run)(void*);
    void* arg;
};

void* run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    job->run(job->arg);
    return nullptr;
}

}  // namespace

void end_process(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

bool run_on_own_stack(std::size_t stack_size, void (*job)(void*), void* arg) {
    Job data{job, arg};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                         pthread_create(&thread, &attr, run_job, &data) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    // `data` lives on this stack and the thread reads it, so returning before the join would leave
    // it dangling.
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace vorn::app
