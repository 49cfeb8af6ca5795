#include "updater.h"

#include <utility>

#include "folders.h"
#include "text.h"

namespace vorn::shell {

std::string_view update_arch() {
    switch (core::build_arch()) {
        case core::Arch::X86_64:
            return "x86_64";
        case core::Arch::Aarch64:
            return "aarch64";
        case core::Arch::X86:
            return "i686";
        case core::Arch::Arm:
            return "armv7";
        case core::Arch::Riscv64:
            return "riscv64";
        case core::Arch::Other:
            break;
    }
    // A processor we publish nothing for: the build's own name for it, so the address at
    // least says why there is no update.
    return VORN_SYSTEM_PROCESSOR;
}

core::Result<std::string> updater_endpoint(const UpdaterSettings& settings) {
    if (settings.endpoints.empty())
        return core::CoreError::message("no updater endpoint is configured");
    std::string url = settings.endpoints.front();
    if (!url.starts_with("https://"))
        return core::CoreError::message(
            "The configured updater endpoint must use a secure protocol like `https`.");
    url = core::replace_all(std::move(url), "{{target}}", VORN_UPDATE_TARGET);
    url = core::replace_all(std::move(url), "{{arch}}", update_arch());
    url = core::replace_all(std::move(url), "{{bundle_type}}", VORN_UPDATE_BUNDLE);
    return url;
}

}  // namespace vorn::shell
