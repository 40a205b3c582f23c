// The debug switches of the transaction set and its elements, and the
// "--stats" request; the option table points at them.
#include "lib/zolte.h"
#include "lib/zolts.h"

int _zolts_debug = 0;
int _zolts_stats = 0;
int _zolte_debug = 0;
