// The tokens of a CQL statement, for the demo gateway's small CQL engine. A pure function over the
// statement text; any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/errors/result.h"

namespace vontra::tools::demo_gateway {

struct Token {
  enum class Kind {
    Identifier,  // unquoted: lower-cased, as CQL folds them
    QuotedName,  // "Quoted": exact
    String,      // 'text' with '' unescaped
    Number,      // 12, -0.5, 1e3 (the sign is a separate symbol)
    Uuid,        // 123e4567-e89b-12d3-a456-426614174000
    Blob,        // 0xCAFE: the hex digits after 0x
    Duration,    // 1h30m, 2mo3d: quantities with units, lower-cased (the sign is a separate symbol)
    Symbol,      // ( ) , ; . * = < > <= >= != [ ] { } : - + ?
    End,
  };
  Kind kind = Kind::End;
  std::string text;
  std::size_t offset = 0;  // byte position in the statement

  bool IsSymbol(std::string_view s) const { return kind == Kind::Symbol && text == s; }
  // True for an unquoted identifier spelling the keyword (given in lower case).
  bool IsKeyword(std::string_view k) const { return kind == Kind::Identifier && text == k; }
};

// Splits `cql` into tokens, ending with one End token. Comments (-- ..., // ..., /* ... */) are
// skipped. Fails on an unterminated string, quoted name or comment, or a stray character.
sdk::errors::Result<std::vector<Token>> Tokenize(std::string_view cql);

}  // namespace vontra::tools::demo_gateway
