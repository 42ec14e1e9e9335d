/*
 * Prints the input byte by byte, so zero bytes are shown too.
 */
#include "tests/support/failing_input.h"

#include <cstdio>

namespace vontra::test_support {

void PrintFailingInput(const char* program, const char* what, std::string_view input) {
  std::fprintf(stderr, "%s: %s for input of %zu bytes:\n", program, what, input.size());
  // Unsigned, so 0xff prints as \xff without sign extension.
  for (unsigned char c : input) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
}

}  // namespace vontra::test_support
