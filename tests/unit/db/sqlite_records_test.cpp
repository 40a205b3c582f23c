// The records tests of the database, run against the SQLite back end: both
// back ends must give the same answers.
#define ZOL_DBTEST_DBAPI 4
#include "records_test.cpp"
