#include <gtest/gtest.h>

#include "updater.h"

namespace vorn::shell {
namespace {

// The Windows build asks for its installer, whatever machine runs the test.
TEST(Updater, EndpointNamesTheWindowsInstaller) {
    UpdaterSettings s;
    s.endpoints = {
        "https://updates.vorn.example/dl/vorn/stable/app/{{target}}-{{arch}}-{{bundle_type}}.json"};
    EXPECT_EQ(*updater_endpoint(s),
              "https://updates.vorn.example/dl/vorn/stable/app/windows-x86_64-nsis.json");
    EXPECT_EQ(update_arch(), "x86_64");
    s.endpoints = {"http://updates.vorn.example/x.json"};
    EXPECT_EQ(updater_endpoint(s).error().text(),
              "The configured updater endpoint must use a secure protocol like `https`.");
}

}  // namespace
}  // namespace vorn::shell
