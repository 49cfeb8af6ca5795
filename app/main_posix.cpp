/*
 * Drops engine debug settings and ignores SIGPIPE before run starts.
 */
#include "engine_settings.h"
#include "run.h"
#include "system_host.h"

int main(int argc, char** argv) {
    vorn::shell::forget_engine_debug_settings();
    vorn::core::ignore_sigpipe();
    vorn::app::run(argc, argv);
}
