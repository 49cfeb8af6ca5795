/*
 * Every body finds the home folder first and returns that error before any command runs. It then
 * calls the share, screenshot or folder-check function and shapes the result into one JSON value.
 * Where the core call writes progress text, a local buffer collects it and the finished text
 * becomes the reply.
 */
#include "share_commands.h"

#include "code_folder_check.h"
#include "folders.h"
#include "macos_shots.h"
#include "path_text.h"
#include "share_send.h"
#include "share_settings.h"
#include "system_host.h"
#include "text.h"
#include "text_sink.h"

namespace vorn::core::app {
namespace {

// The progress text as the reply: lossy UTF-8, trimmed, so the first line's indent goes.
Result<Json> progress_reply(const Status& done, const BufferSink& buffer) {
    // On failure the progress written so far is dropped and only the error is answered.
    if (!done) return done.error();
    return Json(trim(decode_utf8_lossy(buffer.text())));
}

Result<Json> sent_reply(const Result<std::string>& sent) {
    if (!sent) return sent.error();
    // For several files the text holds one path per line, so the paths after the first start on
    // lines of their own.
    return Json("Sent. Paste into the agent: " + *sent);
}

}  // namespace

Result<Json> shots_enabled() {
    const auto home = home_folder();
    if (!home) return home.error();
    return Json(sharing_enabled(*home));
}

Result<Json> shots_keep_days() {
    const auto home = home_folder();
    if (!home) return home.error();
    return Json(share_keep_days(*home));
}

Result<Json> shots_set(HostSystem& host, bool on) {
    const auto home = home_folder();
    if (!home) return home.error();
    BufferSink buffer;
    // The buffer is passed by reference and read inside progress_reply, so set_sharing has filled
    // it by then, whatever the order in which the arguments are evaluated.
    return progress_reply(set_sharing(host, *home, on, buffer), buffer);
}

Result<Json> shots_set_keep(HostSystem& host, std::uint32_t days) {
    const auto home = home_folder();
    if (!home) return home.error();
    BufferSink buffer;
    return progress_reply(set_share_keep_days(host, *home, days, buffer), buffer);
}

Result<Json> shots_send(HostSystem& host, Os os) {
    const auto home = home_folder();
    if (!home) return home.error();
    return sent_reply(send_clipboard_to_share(host, *home, os));
}

Result<Json> shots_send_files(HostSystem& host, Os os, const std::vector<std::string>& paths) {
    const auto home = home_folder();
    if (!home) return home.error();
    std::vector<fs::path> files;
    // The strings are converted explicitly as UTF-8, because on Windows a path built from a plain
    // char string is read in the system's code page.
    for (const auto& p : paths) files.push_back(path_from_utf8(p));
    return sent_reply(send_files_to_share(host, *home, os, files));
}

Result<Json> shots_use_for_mac(HostSystem& host) {
    const auto home = home_folder();
    if (!home) return home.error();
    if (auto done = set_screenshot_folder(host, *home); !done) return done.error();
    return Json("macOS now saves screenshots into ~/vorn-share.");
}

Result<Json> setup_folder_check(HostSystem& host, const std::string& code_dir_text) {
    const auto home = home_folder();
    if (!home) return home.error();
    auto concern = check_code_folder(host, resolve_code_dir(*home, code_dir_text));
    // JSON null tells the page there is no concern; a string is the warning to show.
    return concern ? Json(*concern) : Json(nullptr);
}

}  // namespace vorn::core::app
