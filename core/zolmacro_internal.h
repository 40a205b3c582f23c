// Shared between the files of the macro engine; not for other modules.
#pragma once

#include <cstddef>
#include <string>

#include "core/zolmacro.h"

namespace zolmacro {

// The deepest nesting an expansion may reach.
constexpr int kMaxDepth = 16;
void resetMaxDepth();

// Whether %(command) runs its command (on by default). Fuzz targets turn
// it off: with it off the command text is expanded and produces nothing.
void setShellEscapes(bool on);

// Slot of a name in the table, or -1.
int findSlot(zolMacroContext mc, const char *name, size_t len);
zolMacroEntry findEntry(zolMacroContext mc, const char *name, size_t len);
// Pops every definition whose level is at least `level`.
void popLevels(zolMacroContext mc, int level);

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isNameChar(char c) { return isAlpha(c) || isDigit(c) || c == '_'; }

} // namespace zolmacro

// The builtins that work on the expanded text after ":" ("basename" on).
bool zolMacroTextBuiltin(const char *name);
// Their result, which the expander expands once more into the output.
std::string zolMacroRunTextBuiltin(const char *name, const std::string &arg, bool negate);
