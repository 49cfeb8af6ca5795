#include <glib.h>

#include "app_impl.h"

namespace vorn::shell::gtk {

namespace {

gboolean drain(gpointer data) {
    return (*static_cast<std::shared_ptr<UiQueue>*>(data))->drain() ? G_SOURCE_CONTINUE
                                                                    : G_SOURCE_REMOVE;
}

}  // namespace

std::shared_ptr<UiQueue> make_ui_queue() {
    return std::make_shared<UiQueue>([](std::shared_ptr<UiQueue> queue) {
        // The source holds the queue alive until it has run.
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<UiQueue>(std::move(queue)),
                        [](gpointer p) { delete static_cast<std::shared_ptr<UiQueue>*>(p); });
    });
}

}  // namespace vorn::shell::gtk
