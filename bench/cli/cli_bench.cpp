// Start-up cost of the `vorn` command: whole-process time and peak memory, each beside a
// reference measured in the same run (`ssh -V`, the command it stands beside, and /bin/true).
//
//   vorn_cli_bench <path of vorn-cli> [runs]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "measure.h"
#include "status_setup.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vorn_cli_bench <vorn-cli> [runs]\n");
        return 2;
    }
    const std::string vorn = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
    using vorn::bench::repeat;

    const auto version = repeat({vorn, "version"}, runs);
    const auto ssh = repeat({"ssh", "-V"}, runs);
    const auto truth = repeat({"/bin/true"}, runs);
    vorn::bench::print_ratio("vorn version", version, "ssh -V", ssh);
    vorn::bench::print_ratio("vorn version", version, "/bin/true", truth);

    return vorn::bench::status_bench(vorn, runs / 5 > 0 ? runs / 5 : 1);
}
