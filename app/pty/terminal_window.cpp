#include "terminal_window.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "folders.h"
#include "fs_util.h"
#include "json.h"

namespace vorn::pty {

namespace {

std::atomic<std::uint32_t> window_counter{0};

constexpr int default_width = 1000;
constexpr int default_height = 640;
constexpr int cascade_step = 24;
constexpr std::uint32_t cascade_length = 8;

// A saved value as a window's int. A hand-edited file may hold any number: one that is not
// finite or lies past int's range counts as missing, never as a cast out of range.
std::optional<int> window_int(double v) {
    if (!std::isfinite(v) || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

// A saved place moved by the cascade; none when it is missing or the move leaves int's range.
std::optional<int> cascaded(const std::optional<double>& saved, int d) {
    const auto v = saved ? window_int(*saved) : std::nullopt;
    if (!v || *v > std::numeric_limits<int>::max() - d) return std::nullopt;
    return *v + d;
}

}  // namespace

std::optional<Geometry> parse_geometry(std::string_view text) {
    const shell::Json j = shell::Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    Geometry g;
    auto w = number("width"), h = number("height");
    if (!w || !h) return std::nullopt;
    g.width = *w;
    g.height = *h;
    g.x = number("x");
    g.y = number("y");
    return g;
}

std::string geometry_json(const Geometry& g) {
    shell::Json j = shell::Json::object();
    j["width"] = g.width;
    j["height"] = g.height;
    j["x"] = g.x ? shell::Json(*g.x) : shell::Json(nullptr);
    j["y"] = g.y ? shell::Json(*g.y) : shell::Json(nullptr);
    return j.dump();
}

Geometry geometry_from_physical(shell::Size inner, shell::Position outer, double scale) {
    return Geometry{inner.width / scale, inner.height / scale, outer.x / scale, outer.y / scale};
}

shell::WindowOptions terminal_window_options(std::uint32_t n, const std::optional<Geometry>& saved,
                                             const std::optional<std::string>& project) {
    shell::WindowOptions o;
    o.label = "terminal-" + std::to_string(n);
    // The callers pass only checked project names, which need no escaping.
    o.page = project ? "terminal.html?project=" + *project : "terminal.html";
    o.title = "vorn";
    // A size that is no window's (a negative one too) counts as no saved geometry, as a
    // missing one does.
    std::optional<int> width, height;
    if (saved && saved->width >= 0 && saved->height >= 0) {
        width = window_int(saved->width);
        height = window_int(saved->height);
    }
    const bool sized = width && height;
    o.width = sized ? *width : default_width;
    o.height = sized ? *height : default_height;
    o.min_width = 420;
    o.min_height = 240;
    // The widget draws with WebGL.
    o.gpu_compositing = true;
    if (sized) {
        const int d = static_cast<int>((n - 1) % cascade_length) * cascade_step;
        const auto x = cascaded(saved->x, d), y = cascaded(saved->y, d);
        if (x && y) {
            o.x = x;
            o.y = y;
        }
    }
    return o;
}

std::optional<Geometry> read_saved_geometry(const std::filesystem::path& config_dir) {
    auto text = core::read_file(config_dir / geometry_file);
    if (!text) return std::nullopt;
    return parse_geometry(*text);
}

core::Status open_terminal_window(shell::App& app, const std::optional<std::string>& project) {
    const std::uint32_t n = ++window_counter;
    std::optional<Geometry> saved;
    if (const auto config = core::app_config_dir(); config) saved = read_saved_geometry(*config);
    return app.create_window(terminal_window_options(n, saved, project));
}

void save_terminal_geometry(shell::App& app, const std::string& label) {
    auto scale = app.scale_factor(label);
    // The shell reports sizes and places in logical pixels already: the physical ones are
    // those times the scale.
    const double s = scale ? *scale : 1;
    const auto physical = [s](int logical) { return static_cast<int>(std::lround(logical * s)); };
    auto inner = app.inner_size(label);
    auto outer = app.outer_position(label);
    if (!inner || !outer) return;
    const Geometry g = geometry_from_physical({physical(inner->width), physical(inner->height)},
                                              {physical(outer->x), physical(outer->y)}, s);
    const auto config = core::app_config_dir();
    if (!config) return;
    (void)core::create_dirs(*config);
    (void)core::atomic_replace(*config / geometry_file, geometry_json(g));
}

}  // namespace vorn::pty
