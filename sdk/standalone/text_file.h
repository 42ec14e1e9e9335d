// Small text files of the standalone mode: the manifest, the address and pid files. Reads are
// bounded, since a stray large file in a plugin folder must not be taken into memory whole.
// Stateless; any thread may call them.
#pragma once

#include <cstddef>
#include <string>

#include "sdk/errors/result.h"

namespace vontra::sdk::standalone {

// The whole file. Fails with "open <path>: <reason>" (the errno is kept in the chain, so a
// missing file can be told apart) or, past `limit` bytes, "read <path>: larger than <limit> bytes".
errors::Result<std::string> ReadTextFile(const std::string& path, std::size_t limit);

// Replaces the file's content with `text`; the file has mode `mode` afterwards, also when it
// existed before with another one.
errors::Error WriteTextFile(const std::string& path, std::string_view text, unsigned mode);

// True when `err` says that the file does not exist.
bool IsNotExist(const errors::Error& err);

}  // namespace vontra::sdk::standalone
