/*
 * Checks the updater endpoint on Linux: placeholders filled, plain HTTP refused, an empty list
 * refused. The expected processor comes from uname at run time, so the build must match the
 * machine running it.
 */
#include <gtest/gtest.h>

#include "system_host.h"
#include "text.h"
#include "updater.h"

namespace vorn::shell {
namespace {

// The processor as the kernel names it, in the update addresses' spelling.
std::string machine() {
    core::SystemHost host;
    auto r = host.run_output("uname", {"-m"}, std::nullopt);
    EXPECT_TRUE(r && r->success);
    // The expectation above does not stop the function, so a failed run must not be dereferenced
    // here.
    const std::string m = r ? core::trim(r->stdout_text) : "";
    // Names not listed, such as x86_64 or aarch64, already match update_arch().
    if (m == "armv7l") return "armv7";
    if (m == "i386" || m == "i586") return "i686";
    return m;
}

TEST(Updater, EndpointIsFilledForThisBuildAndMustBeHttps) {
    UpdaterSettings s;
    s.endpoints = {
        "https://updates.vorn.example/dl/vorn/stable/app/{{target}}-{{arch}}-{{bundle_type}}.json"};
    EXPECT_EQ(*updater_endpoint(s), "https://updates.vorn.example/dl/vorn/stable/app/linux-" +
                                        machine() + "-appimage.json");
    s.endpoints = {"http://updates.vorn.example/x.json"};
    EXPECT_EQ(updater_endpoint(s).error().text(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    s.endpoints.clear();
    EXPECT_FALSE(updater_endpoint(s));
}

}  // namespace
}  // namespace vorn::shell
