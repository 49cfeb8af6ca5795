/*
 * Carries a page's posted text to a command body and one envelope back. read_call checks and
 * parses the text, page_call wraps the result in a shared state that answers through a ReplyGuard,
 * and dispatch applies the access rules before running the body here or on a worker. Copies of the
 * call keep the guard alive, and its destructor sends a refusal if nothing was answered before.
 */
#include "bridge.h"

#include <exception>

#include "json_util.h"

namespace vorn::shell {

using core::CoreError;

bool is_app_uri(std::string_view uri) {
    const std::string_view origin = app_origin();
    if (!uri.starts_with(origin)) return false;
    std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

core::Result<PageCall> read_call(const std::string& text) {
    if (text.size() > call_size_limit)
        return CoreError::message("the call is too large: " + std::to_string(text.size()) +
                                  " bytes, at most " + std::to_string(call_size_limit));
    core::JsonParse parsed = core::parse_json_limited(text);
    if (!parsed.ok) return CoreError::message("the call is not valid JSON: " + parsed.error);
    const Json& msg = parsed.value;
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
        return CoreError::message("the call names no command");
    PageCall call;
    call.command = msg["cmd"].get<std::string>();
    if (msg.contains("args")) call.args = msg["args"];
    // Missing args leave the default empty object and pass, while an explicit null is refused
    // here.
    if (!call.args.is_object())
        return CoreError::message("the arguments of " + call.command + " are not a JSON object");
    // The largest integer a page's number keeps exactly.
    constexpr std::uint64_t id_limit = (std::uint64_t{1} << 53) - 1;
    // An id that is zero, negative, fractional or above 2^53-1 is left out without refusing the
    // call.
    if (auto id = msg.find("id"); id != msg.end() && id->is_number_unsigned()) {
        const auto value = id->get<std::uint64_t>();
        if (value >= 1 && value <= id_limit) call.id = value;
    }
    if (auto doc = msg.find("doc"); doc != msg.end() && doc->is_string())
        call.doc = doc->get<std::string>();
    return call;
}

Json refusal(const std::string& text) {
    return Json{{"err", text}};
}

ReplyGuard::~ReplyGuard() {
    // exchange returns the old value, so of send and the destructor only the first to set the flag
    // gets to send.
    if (!sent_.exchange(true))
        send_(refusal("the command " + command_ + " ended without an answer"));
}

void ReplyGuard::send(const Json& envelope) {
    if (!sent_.exchange(true)) send_(envelope);
}

Call page_call(PageCall posted, App* app, std::string window,
               std::shared_ptr<detail::ChannelSink> channels, std::shared_ptr<ReplyGuard> guard) {
    // id and doc are not carried over, so a transport that needs them for routing must take them
    // before handing over the call.
    auto state = std::make_shared<detail::CallState>();
    state->command = std::move(posted.command);
    state->args = std::move(posted.args);
    state->window = std::move(window);
    state->app = app;
    state->channels = std::move(channels);
    state->answer = [guard = std::move(guard)](Json envelope) { guard->send(envelope); };
    return Call(state);
}

namespace {

void run_body(const Command& command, const Call& call) {
    // A placeholder only: the body's return or one of the handlers replaces it before it is read.
    core::Result<Json> result = CoreError::message("");
    try {
        result = command.body(call);
    } catch (const std::exception& e) {
        result = CoreError::message("the command " + call.command() + " failed: " + e.what());
    } catch (...) {
        result = CoreError::message("the command " + call.command() + " failed");
    }
    // A body that answered or kept the call makes its return value meaningless, so it is dropped.
    if (call.answered() || call.kept()) return;
    if (result)
        call.resolve(std::move(*result));
    else
        call.reject(result.error().text());
}

}  // namespace

void dispatch(const Call& call, const AppConfig& config, const CommandTable& commands,
              WorkerPool& pool) {
    const std::string& name = call.command();
    // Scope is checked before the lookup, and a refusal reads the same as for an unregistered
    // name.
    if (!call_in_scope(config.call_scopes, call.window(), name))
        return call.reject(command_not_found_text(name));
    if (name.starts_with("plugin:")) {
        auto admitted = admit_plugin_call(config.permissions, name, call.window(), true);
        if (!admitted) return call.reject(admitted.error().text());
    }
    const Command* command = commands.find(name);
    if (!command || !command->body) return call.reject(command_not_found_text(name));
    if (command->run_on == RunOn::Sync) return run_body(*command, call);
    // The job owns its copies of the command and the call, as it may run after this function has
    // returned.
    Command copy = *command;
    core::Status started = pool.submit([copy, call] { run_body(copy, call); });
    // No worker will run the body if the pool declines the job, so the call is answered here.
    if (!started) call.reject(started.error().text());
}

}  // namespace vorn::shell
