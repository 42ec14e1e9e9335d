// The entry points of a fuzz target run by tests/support/fuzz_driver.cc. A target defines
// LLVMFuzzerTestOneInput (so libFuzzer can run the same file) and FuzzSeeds, the inputs it starts
// from. The driver calls them from one thread. As with libFuzzer, an input for which the target
// returns -1 (one that does not even parse) is not mutated further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Well-formed inputs that reach deep into the code under test; the driver mutates them.
std::vector<std::string> FuzzSeeds();
