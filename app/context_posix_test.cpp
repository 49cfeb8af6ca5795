// The app's context as the Linux build makes it.
#include <gtest/gtest.h>

#include "context.h"
#include "settings.h"

namespace vorn::test {

namespace {

const shell::AppConfig& context() {
    static const shell::AppConfig c = app::app_context(app::app_assets());
    return c;
}

}  // namespace

TEST(AppContext, TheLinuxBuildAsksForTheAppImage) {
    auto url = shell::updater_endpoint(context().updater);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(*url, std::string(settings::update_base_url) + "/dl/vorn/stable/app/linux-" +
                        std::string(shell::update_arch()) + "-appimage.json");
}

}  // namespace vorn::test
