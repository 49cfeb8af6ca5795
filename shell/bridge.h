#pragma once
// The bridge from pages to commands, whatever carries the calls: a page of the app's own
// origin posts one JSON text {"cmd", "args"} per call and gets one envelope {"ok":...} or
// {"err":"..."} back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call.h"
#include "commands.h"
#include "config.h"
#include "json.h"
#include "permissions.h"
#include "result.h"
#include "worker_pool.h"

namespace vorn::shell {

// The origin the app's pages are served under. Each backend has its own, the way its web
// engine serves them.
std::string_view app_origin();
// True for an address of the app's own origin.
bool is_app_uri(std::string_view uri);

// Calls larger than this are refused before they are parsed.
inline constexpr std::size_t call_size_limit = 16 * 1024 * 1024;

struct PageCall {
    std::string command;
    Json args = Json::object();
    // Where the answer goes, for transports that carry calls without a reply of their own:
    // the call's number in its document (1 to 2^53-1) and the document's tag. Absent when the
    // text has none of that form.
    std::optional<std::uint64_t> id;
    std::optional<std::string> doc;
};
// The call in a page's text, or the text it is refused with.
core::Result<PageCall> read_call(const std::string& text);

// The answer to a call that is refused.
Json refusal(const std::string& text);

// Answers the page once; a call dropped without an answer is rejected rather than left
// pending for ever.
class ReplyGuard {
  public:
    // `send` gets the envelope, once, on the thread that answers.
    ReplyGuard(std::string command, std::function<void(const Json& envelope)> send)
        : command_(std::move(command)), send_(std::move(send)) {}
    ~ReplyGuard();
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;
    void send(const Json& envelope);

  private:
    std::string command_;
    std::function<void(const Json&)> send_;
    std::atomic<bool> sent_{false};
};

// The call as the commands see it: made in window `window`, streaming through `channels`
// (the calling page's), answered through `guard`.
Call page_call(PageCall posted, App* app, std::string window,
               std::shared_ptr<detail::ChannelSink> channels, std::shared_ptr<ReplyGuard> guard);

// Runs a page's call: held to its window's call scope and plug-in permissions, then its
// command's body on this thread or on a worker of `pool`.
void dispatch(const Call& call, const AppConfig& config, const CommandTable& commands,
              WorkerPool& pool);

}  // namespace vorn::shell
