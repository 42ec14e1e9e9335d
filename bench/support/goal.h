// Goal lines: a figure of a benchmark beside the aim it is held to, one line each, in the form
// that `make bench` gathers into its tally (bench/run_all.sh):
//   goal: <what> <figure> (aim <aim>): met|missed
// Call from the thread that prints the program's figures.
#pragma once

#include <cstdio>
#include <string>

namespace vontra::bench {

// Prints the goal line and returns `met`.
inline bool PrintGoal(const std::string& what, const std::string& figure, const std::string& aim, bool met) {
  std::printf("goal: %s %s (aim %s): %s\n", what.c_str(), figure.c_str(), aim.c_str(), met ? "met" : "missed");
  std::fflush(stdout);
  return met;
}

}  // namespace vontra::bench
