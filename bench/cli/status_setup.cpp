#include "status_setup.h"

#include <cstdio>

namespace vorn::bench {

int status_bench(const std::string&, int) {
    std::printf("vorn laptop status: not measured yet\n");
    return 0;
}

}  // namespace vorn::bench
