#pragma once
// What the program's start needs of the system and that each system spells its own way.

#include <cstddef>

namespace vorn::app {

// Ends the process at once with `code`, standard streams flushed, no static destructors run.
[[noreturn]] void end_process(int code);

// Runs `job(arg)` on a new thread with a stack of `stack_size` bytes and waits for it; false
// when the thread could not be made.
bool run_on_own_stack(std::size_t stack_size, void (*job)(void*), void* arg);

}  // namespace vorn::app
