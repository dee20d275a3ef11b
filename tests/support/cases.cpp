// The tables of cases, compiled once for every test that reads them.
#define XLATE_FIXTURE_CASE_TABLES
#include "cases.h"
