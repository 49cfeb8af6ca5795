// The Tailscale install script as the build machine's sh reads it, in every branch.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "settings.h"
#include "system_host.h"
#include "tailscale_install.h"

namespace vorn::core {
namespace {

TEST(InstallTailscale, TheInstallScriptIsValidShellInEveryBranch) {
    // The apt branch also runs for real in the integration tests; this covers the others.
    SystemHost sh;
    auto r = sh.run_output("sh", {"-n", "-c", tailscale_install_script()}, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->success) << r->stderr_text;
}

}  // namespace
}  // namespace vorn::core
