#include "updater.h"

namespace vorn::shell {

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}
}  // namespace

core::Result<std::string> updater_endpoint(const UpdaterSettings& settings) {
    if (settings.endpoints.empty())
        return core::CoreError::message("no updater endpoint is configured");
    std::string url = settings.endpoints.front();
    if (!url.starts_with("https://"))
        return core::CoreError::message(
            "The configured updater endpoint must use a secure protocol like `https`.");
    replace_all(url, "{{target}}", "linux");
    replace_all(url, "{{arch}}", "x86_64");
    replace_all(url, "{{bundle_type}}", "appimage");
    return url;
}

}  // namespace vorn::shell
