/*
 * Calls ignore_sigpipe first, then hands the arguments to run.
 */
#include "run.h"
#include "system_host.h"

int main(int argc, char** argv) {
    vorn::core::ignore_sigpipe();
    vorn::app::run(argc, argv);
}
