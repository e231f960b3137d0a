// Cachesweep's command line: `cachesweep OPERATION EDITION`.
#pragma once

namespace cachesweep {

// Runs the operation for the edition; the exit status, always 0.
int RunCachesweep(int argc, const char* const* argv);

}  // namespace cachesweep
