// A later launch of the test app: it finds the running one on the session bus, hands over its
// arguments and ends with run()'s code.

#include <cstdio>

#include "app.h"

int main(int argc, char** argv) {
    vorn::shell::AppConfig config;
    config.app_id = "com.example.vorn.shelltest";
    vorn::shell::App app(config);
    auto code = app.run(argc, argv);
    if (!code) {
        std::fprintf(stderr, "second launch: %s\n", code.error().text().c_str());
        return 3;
    }
    return *code;
}
