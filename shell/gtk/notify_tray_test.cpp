// Notifications against a notification server of our own on the test's session bus, and the
// tray icon seen over D-Bus as a tray host sees it.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "harness.h"
#include "indicator_tray.h"
#include "notification_server.h"

namespace vorn::test {
namespace {

using Json = nlohmann::json;

TEST(ShellNotify, BodiesAreEscapedOnlyForServersThatReadMarkup) {
    NotificationServer server({"body", "body-markup"});
    ASSERT_TRUE(server.owned());
    ShellRun shell;
    shell.run([&](ShellRun& s) {
        shell::Notification n{"Build & <test>", "a & <b> > c", std::string("message-new-instant")};
        auto shown = s.app().notify(n);
        EXPECT_TRUE(shown) << shown.error().text();
        server.set_caps({"body"});
        EXPECT_TRUE(s.app().notify({"plain", "a & <b>", std::nullopt}));
        // From the page, and from a worker thread.
        EXPECT_EQ(s.invoke("main",
                           "vornShell.invoke('plugin:notification|notify', {options: {title: 'T', "
                           "body: 'B'}})"),
                  Json({{"ok", nullptr}}));
        bool done = false;
        ASSERT_TRUE(s.app()
                        .run_async([&] {
                            (void)s.app().notify({"worker", "w", std::nullopt});
                            done = true;
                        })
                        .ok());
        ASSERT_TRUE(s.wait_until([&] { return done; }));
    });
    auto shown = server.shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].summary, "Build & <test>");
    EXPECT_EQ(shown[0].body, "a &amp; &lt;b&gt; &gt; c");
    EXPECT_EQ(shown[0].sound, "message-new-instant");
    EXPECT_EQ(shown[1].body, "a & <b>");
    EXPECT_EQ(shown[2].summary, "T");
    EXPECT_EQ(shown[3].summary, "worker");
}

TEST(ShellNotify, WithoutANotificationServerTheFailureIsReported) {
    ShellRun shell;
    shell.run([](ShellRun& s) {
        auto shown = s.app().notify({"t", "b", std::nullopt});
        ASSERT_FALSE(shown);
        EXPECT_FALSE(shown.error().text().empty());
        Json r = s.invoke(
            "main",
            "vornShell.invoke('plugin:notification|notify', {options: {title: 'T', body: 'B'}})");
        EXPECT_EQ(r["type"], "string");
    });
}

// The tray's menu as a tray host reads it: com.canonical.dbusmenu on the session bus.
Json menu_labels(GDBusConnection* bus, const std::string& path, std::vector<int>* ids) {
    const gchar* all_properties[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, g_dbus_connection_get_unique_name(bus), path.c_str(), "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii^as)", 0, -1, all_properties), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    Json labels = Json::array();
    if (!reply) return labels;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = g_variant_get_child_value(child, 1);
        g_variant_get_child(child, 0, "i", &id);
        const gchar* label = "";
        g_variant_lookup(props, "label", "&s", &label);
        labels.push_back(label);
        if (ids) ids->push_back(id);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return labels;
}

// Runs `fn` on a thread of its own while the UI thread keeps turning its loop, for D-Bus calls
// that the UI thread itself answers.
template <typename F>
auto off_ui(ShellRun& s, F fn) {
    auto result = std::async(std::launch::async, fn);
    s.wait_until(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

std::vector<unsigned char> png_of_colour(guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* data = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
    std::vector<unsigned char> png(data, data + size);
    g_free(data);
    g_object_unref(pixbuf);
    return png;
}

TEST(ShellTray, ItemsLabelsIconsAndActivation) {
    ShellRun shell;
    std::vector<std::string> activated;
    shell.run([&](ShellRun& s) {
        shell::TrayOptions o;
        o.id = "main";
        o.title = "vorn";
        o.items = {{"open", "Open vorn"}, {"terminal", "Terminal"}, {"quit", "Quit"}};
        o.secondary_activate_item = "open";
        o.icon_png = png_of_colour(0x3366ccff);
        o.on_item = [&](const std::string& id) { activated.push_back(id); };
        auto tray = s.app().create_tray(o);
        ASSERT_TRUE(tray) << tray.error().text();
        EXPECT_EQ((*tray)->item_ids(), (std::vector<std::string>{"open", "terminal", "quit"}));
        EXPECT_FALSE(s.app().create_tray(o));

        ASSERT_TRUE((*tray)->set_label("terminal", "Terminal öffnen"));
        auto unknown = (*tray)->set_label("shot", "x");
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().text(), "the tray has no item shot");

        // Every icon gets a new file name, and only the current file is kept.
        auto folder = s.home() / "runtime/vorn";
        auto files = [&] {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(folder))
                names.push_back(e.path().filename());
            return names;
        };
        auto before = files();
        ASSERT_EQ(before.size(), 1u);
        ASSERT_TRUE((*tray)->set_icon_png(png_of_colour(0x000000ff)));
        auto after = files();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_NE(before, after);
        EXPECT_EQ((std::filesystem::status(folder).permissions() & std::filesystem::perms::all),
                  std::filesystem::perms::owner_all);

        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        std::vector<int> ids;
        Json labels;
        const std::string path = "/org/ayatana/NotificationItem/main/Menu";
        // The menu goes on the bus once the indicator has its connection.
        ASSERT_TRUE(s.wait_until([&] {
            ids.clear();
            labels = off_ui(s, [&] { return menu_labels(bus, path, &ids); });
            return labels.size() == 3;
        }));
        EXPECT_EQ(labels, Json({"Open vorn", "Terminal öffnen", "Quit"}));
        ASSERT_EQ(ids.size(), 3u);
        off_ui(s, [&] {
            GVariant* r = g_dbus_connection_call_sync(
                bus, g_dbus_connection_get_unique_name(bus), path.c_str(), "com.canonical.dbusmenu",
                "Event", g_variant_new("(isvu)", ids[1], "clicked", g_variant_new_int32(0), 0u),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) g_variant_unref(r);
            return 0;
        });
        EXPECT_TRUE(s.wait_until([&] { return !activated.empty(); }));
        EXPECT_EQ(activated, std::vector<std::string>{"terminal"});
        g_object_unref(bus);
    });
    EXPECT_FALSE(std::filesystem::exists(shell.home() / "runtime/vorn") &&
                 !std::filesystem::is_empty(shell.home() / "runtime/vorn"));
}

// The tray made again and again while every core is kept busy, each time against a tray host
// on the bus: each one registers with the host. Under load the indicator library's own bus
// connection can come after its watch of the host, and an indicator so made never registered.
TEST(ShellTray, EveryTrayMadeUnderLoadRegistersWithTheHost) {
    TempDir dir;
    const std::filesystem::path record = dir.path() / "watch";
    const std::string script = (source_dir() / "app/testdata/tray_host.py").string();
    GError* err = nullptr;
    GSubprocess* host = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &err, "/usr/bin/python3",
                                         script.c_str(), "watch", record.c_str(), nullptr);
    ASSERT_TRUE(host) << err->message;

    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
        });

    constexpr int starts = 100;
    int registered = 0;
    ShellRun shell;
    shell.run([&](ShellRun& s) {
        ASSERT_TRUE(
            s.wait_until([&] { return std::filesystem::exists(record.string() + ".ready"); },
                         std::chrono::seconds(15)));
        shell::TrayOptions o;
        o.title = "vorn";
        o.items = {{"open", "Open vorn"}, {"quit", "Quit"}};
        o.icon_png = png_of_colour(0x3366ccff);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        for (int i = 0; i < starts; ++i) {
            // An id of its own each time, as each start of the app is a process of its own:
            // a dropped indicator may keep its object paths until the library lets it go.
            o.id = "main" + std::to_string(i);
            std::filesystem::remove(record);
            auto tray = shell::make_indicator_tray(o);
            ASSERT_TRUE(tray) << tray.error().text();
            if (!s.wait_until([&] { return std::filesystem::exists(record); },
                              std::chrono::seconds(20)))
                break;
            // Registered with its menu on the bus.
            const std::string menu = "/org/ayatana/NotificationItem/" + o.id + "/Menu";
            Json labels;
            s.wait_until(
                [&] {
                    labels = off_ui(s, [&] { return menu_labels(bus, menu, nullptr); });
                    return labels.size() == 2;
                },
                std::chrono::seconds(10));
            EXPECT_EQ(labels, Json({"Open vorn", "Quit"})) << o.id;
            ++registered;
        }
        g_object_unref(bus);
    });
    stop = true;
    for (auto& t : load) t.join();
    g_subprocess_force_exit(host);
    g_subprocess_wait(host, nullptr, nullptr);
    g_object_unref(host);
    EXPECT_EQ(registered, starts);
}

}  // namespace
}  // namespace vorn::test
