#include "calvex_import_test.c"
