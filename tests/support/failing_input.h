// How a seeded fuzz program shows the input it failed on: every byte as a \xNN escape, so that
// the input can be pasted back into a test.
#pragma once

#include <string_view>

namespace vontra::test_support {

// Writes "<program>: <what> for input of N bytes:" and the escaped input to standard error.
void PrintFailingInput(const char* program, const char* what, std::string_view input);

}  // namespace vontra::test_support
