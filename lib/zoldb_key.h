// The debug line of an index change (adding or removing td's values).
#pragma once

#include "lib/zoltd.h"

void logIndexChange(int removing, zoltd td);
