// Shared between the configuration reader and the machine tables.
#pragma once

#include <string>
#include <vector>

namespace zolrc {

// Adds a compat, translate or canon line of a machine table. Returns false
// after logging why the line was refused (the line adds nothing then).
bool addCompat(int table, const std::string &value, const char *fn, int lineno);
bool addTranslation(int table, const std::string &value, const char *fn, int lineno);
bool addCanon(int table, const std::string &value, const char *fn, int lineno);

// The key of a machine table ("arch", "os", "buildarch", "buildos").
const char *tableKey(int table);

// The current architecture and operating system ("" before any is set).
const std::string &currentArch();
const std::string &currentOs();
// The host machine and operating system (determined once).
const std::string &hostMachine();
const std::string &hostOs();

// Names of a table's compatibility list, closest first.
std::vector<std::string> compatNames(int table);

// Frees the machine tables and the current names.
void freeMachines();

} // namespace zolrc
