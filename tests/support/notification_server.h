/*
 * Answers desktop notification calls on the session bus from a thread of its own and keeps what
 * each Notify call carried. The constructor starts the thread and waits until serve() has
 * registered the object and asked for the bus name, so a test can check owned() straight away.
 * From then on on_call() runs on that thread while the test calls set_caps() and shown() from
 * another; mutex_ guards the two lists they share. The destructor ends the loop and joins the
 * thread.
 */
#pragma once
// A stand-in notification server: org.freedesktop.Notifications on the test's session bus,
// recording what it is asked to show.

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

// org.freedesktop.Notifications on its own thread and main context, so the shell's blocking
// calls from the UI thread get their answers.
class NotificationServer {
  public:
    // sound is the "sound-name" hint, or empty when the call carried none.
    struct Shown {
        std::string summary, body, sound;
    };

    // The thread starts in the body, not the initializer list, because thread_ is declared before
    // the mutex, condition variable and lists that serve() uses.
    explicit NotificationServer(std::vector<std::string> caps) : caps_(std::move(caps)) {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return state_ != 0; });
    }
    ~NotificationServer() {
        g_main_loop_quit(loop_);
        // The members must outlive the thread, which still uses loop_ and the mutex until it ends.
        thread_.join();
    }
    // Needs no lock: state_ is written once, before the constructor returns.
    bool owned() const { return state_ == 1; }
    void set_caps(std::vector<std::string> caps) {
        std::lock_guard lock(mutex_);
        caps_ = std::move(caps);
    }
    // Returns a copy, since the server thread may append to the list at any moment.
    std::vector<Shown> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    // GDBus checks incoming calls against this description and rejects unknown methods and wrong
    // argument types itself, so on_call() can unpack the parameters without checking them.
    static constexpr const char* xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
        "direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
        "direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "</interface></node>";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                        gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        std::string m = method;
        if (m == "GetCapabilities") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            std::lock_guard lock(self->mutex_);
            for (const auto& c : self->caps_) g_variant_builder_add(&b, "s", c.c_str());
            // g_variant_new consumes the builder, so it needs no clearing.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
        } else if (m == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint32 id;
            GVariant *actions, *hints;
            gint32 timeout;
            // The & strings point into params and must not be freed; the two @ values are new
            // references, released below.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &id, &icon, &summary, &body,
                          &actions, &hints, &timeout);
            const gchar* sound = nullptr;
            // sound stays null if the hint is missing or not a string. Otherwise it points into
            // hints, so it has to be copied before hints is released.
            g_variant_lookup(hints, "sound-name", "&s", &sound);
            {
                std::lock_guard lock(self->mutex_);
                self->shown_.push_back({summary, body, sound ? sound : ""});
            }
            g_variant_unref(actions);
            g_variant_unref(hints);
            // Every notification gets id 1, so tests tell them apart by their order in shown().
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(ssss)", "test", "vorn", "1", "1.2"));
        } else {
            // CloseNotification ends up here; it has no results, so a null value is a complete
            // answer.
            g_dbus_method_invocation_return_value(inv, nullptr);
        }
    }

    void serve() {
        GMainContext* ctx = g_main_context_new();
        // Must come before the object is registered: GDBus delivers calls to the context that is
        // the thread's default at registration. Without it they would go to the global context,
        // and a UI thread blocked on its own call would wait for itself.
        g_main_context_push_thread_default(ctx);
        loop_ = g_main_loop_new(ctx, FALSE);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        // Asked for after registration, so a client that sees the name finds the object behind it.
        // Flag 4 means not to queue behind a present owner, and reply 1 means the name is now
        // ours.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // Stays 0 if the call fails, which counts as not owned below.
        guint32 result = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        {
            // Set under the lock so the constructor cannot miss the wake-up between testing state_
            // and going to sleep.
            std::lock_guard lock(mutex_);
            state_ = result == 1 ? 1 : 2;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(info);
        g_object_unref(bus);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    // 0 while starting, 1 when the name is owned, 2 when it is not.
    int state_ = 0;
    std::vector<std::string> caps_;
    std::vector<Shown> shown_;
};

}  // namespace vorn::test
