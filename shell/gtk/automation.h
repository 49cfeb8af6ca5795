#pragma once

namespace vorn::shell {

// True only in a build with test automation compiled in, started by a test for WebDriver
// (VORN_TEST_WEBDRIVER=1).
bool webdriver_requested();

}  // namespace vorn::shell
