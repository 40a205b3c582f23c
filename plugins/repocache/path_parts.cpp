#include "plugins/repocache/path_parts.h"

std::string_view path_dirname(std::string_view path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    // Back over the run of separators before the base name; a path whose
    // only separators lead it keeps the first one ("/a" -> "/").
    while (slash > 0 && path[slash] == '/')
        slash--;
    return path.substr(0, slash + 1);
}

std::string_view path_basename(std::string_view path)
{
    if (path.empty())
        return ".";
    size_t last = path.find_last_not_of('/');
    if (last == std::string_view::npos)
        return "/";
    size_t slash = path.rfind('/', last);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return path.substr(start, last + 1 - start);
}
