#include "updater.h"

namespace vorn::shell {

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}
}  // namespace

std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    // A processor we publish nothing for: the build's own name for it, so the address at
    // least says why there is no update.
    return VORN_SYSTEM_PROCESSOR;
#endif
}

core::Result<std::string> updater_endpoint(const UpdaterSettings& settings) {
    if (settings.endpoints.empty())
        return core::CoreError::message("no updater endpoint is configured");
    std::string url = settings.endpoints.front();
    if (!url.starts_with("https://"))
        return core::CoreError::message(
            "The configured updater endpoint must use a secure protocol like `https`.");
    replace_all(url, "{{target}}", VORN_UPDATE_TARGET);
    replace_all(url, "{{arch}}", build_arch());
    replace_all(url, "{{bundle_type}}", VORN_UPDATE_BUNDLE);
    return url;
}

}  // namespace vorn::shell
