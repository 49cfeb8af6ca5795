// unpack_probe ARCHIVE SHA256 TOOLS: the Mutagen unpacker in a program that, like the `vorn`
// command, links no archive code, so the library must be found and loaded when it is needed.

#include <cstdio>

#include "mutagen_install.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: unpack_probe ARCHIVE SHA256 TOOLS\n");
        return 2;
    }
    const vorn::core::Status unpacked = vorn::core::unpack_mutagen(argv[1], argv[2], argv[3]);
    if (!unpacked) {
        std::fprintf(stderr, "%s\n", unpacked.error().text().c_str());
        return 1;
    }
    return 0;
}
