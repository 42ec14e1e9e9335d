// Small text files of the standalone mode: the manifest, the address and pid files. Reads are
// bounded, since a stray large file in a plugin folder must not be taken into memory whole.
// Stateless; any thread may call them.
#pragma once

#include <cstddef>
#include <string>

#include "sdk/errors/result.h"

namespace vontra::sdk::standalone {

// The whole file. Fails with "open <path>: <reason>" (the errno is kept in the chain, so a
// missing file can be told apart), "read <path>: not a regular file" for anything else in its
// place (a FIFO, a device, a directory; links are followed) or, past `limit` bytes,
// "read <path>: larger than <limit> bytes". Never waits for a writer.
errors::Result<std::string> ReadTextFile(const std::string& path, std::size_t limit);

// Replaces the file at `path` with a new one holding `text`, with mode `mode`. Whatever was at
// `path` before, a symbolic link included, is replaced, not written through. Errors name `path`.
errors::Error WriteTextFile(const std::string& path, std::string_view text, unsigned mode);

// True when `err` says that the file does not exist.
bool IsNotExist(const errors::Error& err);

}  // namespace vontra::sdk::standalone
