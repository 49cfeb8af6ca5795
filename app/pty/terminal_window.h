#pragma once
// The built-in terminal windows: labels terminal-<n>, placed from the size and place of the
// last one closed, with a small cascade so new windows never hide each other exactly.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "result.h"
#include "window.h"

namespace vorn::pty {

// Logical pixels: inner size, outer position.
struct Geometry {
    double width = 0;
    double height = 0;
    std::optional<double> x;
    std::optional<double> y;
};

inline constexpr std::string_view geometry_file = "terminal-window.json";

// none for anything that is not an object with numeric width and height.
std::optional<Geometry> parse_geometry(std::string_view text);
// Compact, keys in the order width, height, x, y.
std::string geometry_json(const Geometry& g);
// From the window's physical inner size and outer position and its scale factor.
Geometry geometry_from_physical(shell::Size inner, shell::Position outer, double scale);

// The window for terminal number `n` (from 1).
shell::WindowOptions terminal_window_options(std::uint32_t n, const std::optional<Geometry>& saved,
                                             const std::optional<std::string>& project);

std::optional<Geometry> read_saved_geometry(const std::filesystem::path& config_dir);

// Opens the next terminal window on terminal.html (with ?project= for a project).
core::Status open_terminal_window(shell::App& app, const std::optional<std::string>& project);

// Called on a terminal window's close request; fails quietly.
void save_terminal_geometry(shell::App& app, const std::string& label);

}  // namespace vorn::pty
