// Cachesweep: deletes the files the game generated or cached in its install
// folder, as the operation on its command line says.
#include "sweeper/sweep.h"

int main(int argc, char** argv) { return cachesweep::RunCachesweep(argc, argv); }
