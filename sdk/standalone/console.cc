/*
 * Both terminal streams go through one helper that flushes after each text, so a reader behind a
 * pipe sees it at once.
 */
#include "sdk/standalone/console.h"

#include <cstdio>
#include <string>

#include "sdk/buildinfo/info_mode.h"

namespace vontra::sdk::standalone {
namespace {

void Write(std::FILE* stream, std::string_view text) {
  // Written by length, since a view need not end in a null.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void StandardLog(std::string_view message) { Write(stderr, buildinfo::StandardLogLine(message)); }

void StandardLogError(const errors::Error& err) { StandardLog("Error: " + err.Message()); }

void WriteStdout(std::string_view text) { Write(stdout, text); }

}  // namespace vontra::sdk::standalone
