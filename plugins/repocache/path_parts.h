// The directory and base name of a path exactly as GLib's
// g_path_get_dirname and g_path_get_basename give them (the file-list rows
// are keyed by that directory text), without allocating: both are views
// into the path or into a static text.
#pragma once

#include <string_view>

std::string_view path_dirname(std::string_view path);
std::string_view path_basename(std::string_view path);
