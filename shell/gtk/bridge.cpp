// The bridge from pages to commands: one script message per call, answered with an envelope
// {"ok":...} or {"err":"..."}; and the way back, events and channel messages batched into
// function calls of the page interface.

#include <cstdio>
#include <exception>

#include "app_impl.h"
#include "args.h"
#include "json_util.h"
#include "permissions.h"

namespace vorn::shell {

using core::CoreError;

namespace gtk {

// Calls larger than this are refused before they are parsed.
constexpr std::size_t call_size_limit = 16 * 1024 * 1024;
// One script call carries at most about this much, so the loop keeps its turns under a flood.
constexpr std::size_t batch_size_limit = 1024 * 1024;

std::string script_json(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool Outbox::push(std::uint64_t load, std::string json) {
    const std::size_t size = json.size();
    return enqueue(load, {std::move(json), nullptr, size});
}

bool Outbox::push_bytes(std::uint64_t load, std::string element, Chunk base64, std::size_t size) {
    size += element.size();
    return enqueue(load, {std::move(element), std::move(base64), size});
}

bool Outbox::enqueue(std::uint64_t load, Message message) {
    std::lock_guard lock(mutex_);
    if (closed_ || load != load_) return false;
    queue_.push_back(std::move(message));
    if (!flush_posted_) {
        flush_posted_ = true;
        ui_->post([self = shared_from_this()] { self->flush(); });
    }
    return true;
}

std::uint64_t Outbox::load() const {
    std::lock_guard lock(mutex_);
    return load_;
}

void Outbox::set_load(std::uint64_t load) {
    std::lock_guard lock(mutex_);
    load_ = load;
    queue_.clear();
}

void Outbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

// The batch goes to the page as the arguments of a function call, not inside a script's
// source: the engine then copies the strings instead of compiling a megabyte of literals on
// the page's one thread, the thread the terminal's widget parses on.
constexpr const char* deliver_body =
    "const s = window.__vornShell; if (s) s.deliver(l, m, b);";

void Outbox::flush() {
    std::string batch = "[";
    GVariantBuilder chunks;
    g_variant_builder_init(&chunks, G_VARIANT_TYPE_VARDICT);
    std::uint64_t load = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || queue_.empty()) {
            flush_posted_ = false;
            g_variant_builder_clear(&chunks);
            return;
        }
        load = load_;
        std::size_t taken = 0;
        std::size_t chunk = 0;
        bool first = true;
        while (!queue_.empty() && (first || taken + queue_.front().size <= batch_size_limit)) {
            Message& m = queue_.front();
            if (!first) batch += ',';
            batch += m.json;
            if (m.chunk) {
                std::string key = std::to_string(chunk++);
                batch += key + ']';
                g_variant_builder_add(&chunks, "{sv}", key.c_str(), m.chunk.get());
            }
            taken += m.size;
            queue_.pop_front();
            first = false;
        }
        if (queue_.empty())
            flush_posted_ = false;
        else
            ui_->post([self = shared_from_this()] { self->flush(); });
    }
    batch += ']';
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "l", g_variant_new_double(static_cast<double>(load)));
    g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(batch.c_str()));
    g_variant_builder_add(&args, "{sv}", "b", g_variant_builder_end(&chunks));
    // The call only borrows its arguments: a floating tree handed over as it is would never be
    // freed, and with it every chunk of the batch.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view_, deliver_body, -1, arguments, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
}

bool PageChannels::send_bytes(std::uint32_t id, std::span<const std::uint8_t> bytes) {
    std::size_t offset = 0;
    do {
        std::size_t n = std::min(channel_chunk_limit, bytes.size() - offset);
        Outbox::Chunk base64(
            g_variant_ref_sink(g_variant_new_take_string(g_base64_encode(bytes.data() + offset, n))));
        if (!outbox_->push_bytes(load_, "[\"c\"," + std::to_string(id) + ",\"b\",",
                                 std::move(base64), (n + 2) / 3 * 4))
            return false;
        offset += n;
    } while (offset < bytes.size());
    return true;
}

bool PageChannels::send_json(std::uint32_t id, const Json& message) {
    return outbox_->push(load_,
                         "[\"c\"," + std::to_string(id) + ",\"j\"," + script_json(message) + "]");
}

namespace {

// Holds the page's reply until the answer comes, from whichever thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void send_reply(PendingReply pending, const std::string& text) {
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
}

std::string envelope_error(const std::string& text) {
    return script_json(Json{{"err", text}});
}

// Answers the page once; a call dropped without an answer is rejected rather than left
// pending for ever. Replies go through the UI queue, after the channel messages sent before.
class ReplyGuard {
  public:
    ReplyGuard(PendingReply pending, std::shared_ptr<UiQueue> queue, std::string command)
        : pending_(pending), queue_(std::move(queue)), command_(std::move(command)) {}
    ~ReplyGuard() {
        if (!sent_.exchange(true))
            post(envelope_error("the command " + command_ + " ended without an answer"));
    }
    void send(std::string text) {
        if (!sent_.exchange(true)) post(std::move(text));
    }

  private:
    void post(std::string text) {
        queue_->post([pending = pending_, text = std::move(text)] { send_reply(pending, text); });
    }

    PendingReply pending_;
    std::shared_ptr<UiQueue> queue_;
    std::string command_;
    std::atomic<bool> sent_{false};
};

}  // namespace
}  // namespace gtk

void App::Impl::on_script_message(gtk::WindowState& w, JSCValue* value,
                                  WebKitScriptMessageReply* reply) {
    gtk::PendingReply pending{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    auto refuse = [&pending](const std::string& text) {
        gtk::send_reply(pending, gtk::envelope_error(text));
    };

    // Checked by the origin of the page the window shows, never by its label.
    if (!w.app_origin) return refuse("calls are only accepted from the app's own pages");
    if (!jsc_value_is_string(value)) return refuse("the call is not a JSON text");
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    if (text.size() > gtk::call_size_limit)
        return refuse("the call is too large: " + std::to_string(text.size()) + " bytes, at most " +
                      std::to_string(gtk::call_size_limit));
    core::JsonParse parsed = core::parse_json_limited(text);
    if (!parsed.ok) return refuse("the call is not valid JSON: " + parsed.error);
    const Json& msg = parsed.value;
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
        return refuse("the call names no command");
    std::string command = msg["cmd"].get<std::string>();
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    if (!args.is_object()) return refuse("the arguments of " + command + " are not a JSON object");

    auto state = std::make_shared<detail::CallState>();
    state->command = std::move(command);
    state->args = std::move(args);
    state->window = w.label;
    state->app = self;
    std::uint64_t load = w.outbox->load();
    state->channels = std::make_shared<gtk::PageChannels>(w.outbox, load);
    auto guard = std::make_shared<gtk::ReplyGuard>(pending, ui, state->command);
    state->answer = [guard](Json envelope) { guard->send(gtk::script_json(envelope)); };
    dispatch(Call(state), load);
}

namespace {

void run_body(const Command& command, const Call& call) {
    core::Result<Json> result = CoreError::message("");
    try {
        result = command.body(call);
    } catch (const std::exception& e) {
        result = CoreError::message("the command " + call.command() + " failed: " + e.what());
    } catch (...) {
        result = CoreError::message("the command " + call.command() + " failed");
    }
    if (call.answered() || call.kept()) return;
    if (result)
        call.resolve(std::move(*result));
    else
        call.reject(result.error().text());
}

}  // namespace

void App::Impl::dispatch(const Call& call, std::uint64_t) {
    const std::string& name = call.command();
    if (!call_in_scope(config.call_scopes, call.window(), name))
        return call.reject(command_not_found_text(name));
    if (name.starts_with("plugin:")) {
        auto admitted = admit_plugin_call(config.permissions, name, call.window(), true);
        if (!admitted) return call.reject(admitted.error().text());
    }
    const Command* command = commands.find(name);
    if (!command || !command->body) return call.reject(command_not_found_text(name));
    if (command->run_on == RunOn::Sync) return run_body(*command, call);
    Command copy = *command;
    core::Status started = pool->submit([copy, call] { run_body(copy, call); });
    if (!started) call.reject(started.error().text());
}

void App::Impl::emit_to_outbox(const std::shared_ptr<gtk::Outbox>& outbox, const std::string& event,
                               const Json& payload) {
    outbox->push(outbox->load(), gtk::script_json(Json::array({"e", event, payload})));
}

}  // namespace vorn::shell
