/*
 * Deals with SIGPIPE first, then runs the command without argv[0].
 */
#include <string>
#include <vector>

#include "cli.h"
#include "system_host.h"

int main(int argc, char** argv) {
    vorn::core::ignore_sigpipe();
    return vorn::cli::run_cli(std::vector<std::string>(argv + 1, argv + argc));
}
