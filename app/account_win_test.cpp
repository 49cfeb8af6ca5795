// The device name the sign-in gives the service, from the computer's name as Windows keeps it
// in the wide environment.
#include <gtest/gtest.h>
#include <windows.h>

#include "account.h"

namespace vorn::test {
namespace {

// Sets COMPUTERNAME in the wide environment alone, as Windows sets it for a process; none
// unsets it. The old value comes back at the end.
class WideComputerName {
  public:
    explicit WideComputerName(const wchar_t* value) {
        const DWORD n = ::GetEnvironmentVariableW(L"COMPUTERNAME", nullptr, 0);
        had_ = n > 0;
        if (had_) {
            old_.resize(n);
            ::GetEnvironmentVariableW(L"COMPUTERNAME", old_.data(), n);
            old_.resize(n - 1);
        }
        ::SetEnvironmentVariableW(L"COMPUTERNAME", value);
    }
    ~WideComputerName() {
        ::SetEnvironmentVariableW(L"COMPUTERNAME", had_ ? old_.c_str() : nullptr);
    }
    WideComputerName(const WideComputerName&) = delete;
    WideComputerName& operator=(const WideComputerName&) = delete;

  private:
    bool had_ = false;
    std::wstring old_;
};

TEST(DeviceNameWin, TheComputersNameOutsideAsciiArrivesAsUtf8) {
    const struct {
        const wchar_t* computer;
        const char* device;
    } cases[] = {
        // In the Western code page, and outside every single-byte one.
        {L"Zo\u00EB-PC", "Zo\xC3\xAB-PC"},
        {L"\u0394\u03AD\u03BB\u03C4\u03B1-\u5F20",
         "\xCE\x94\xCE\xAD\xCE\xBB\xCF\x84\xCE\xB1-\xE5\xBC\xA0"},
        {L"DESK-7", "DESK-7"},
        {L"", "laptop"},
        {nullptr, "laptop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        WideComputerName name(c.computer);
        EXPECT_EQ(app::device_name(), c.device);
    }
}

}  // namespace
}  // namespace vorn::test
