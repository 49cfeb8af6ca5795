#pragma once
// What every child we start with posix_spawn gets, whoever starts it: SIGPIPE back at its
// default, an empty signal mask, the cleaned environment of child_environment, and a program
// looked up on that environment's PATH.

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "child_env.h"
#include "program_lookup.h"

namespace vorn::core {

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() {
        posix_spawnattr_init(&attr);
        sigset_t defaults, empty;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &empty);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct ChildEnv {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
    ChildEnv() : entries(apply_environment(current_environment(), child_environment())) {
        for (auto& e : entries) pointers.push_back(e.data());
        pointers.push_back(nullptr);
    }
    ChildEnv(const ChildEnv&) = delete;
    ChildEnv& operator=(const ChildEnv&) = delete;
    char** envp() { return pointers.data(); }
    // The program as the child's own PATH finds it; start the result with posix_spawn.
    ProgramLookup find(const std::string& program) const {
        return find_program(program, path_of_environment(entries));
    }
};

}  // namespace vorn::core
