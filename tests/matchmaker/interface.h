// The public header of the build under test: the two builds export the
// same names, so each test program links one of them.
#pragma once
#ifdef MM_TEST_LOBBYHUB
#include "matchmaker/lobbyhub.h"
#else
#include "matchmaker/matchmaker.h"
#endif
