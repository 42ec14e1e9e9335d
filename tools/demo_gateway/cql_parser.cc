/*
 * Turns the text of one CQL statement into a Statement. The free function ParseStatement tokenizes
 * the text and hands the tokens to a Parser, whose method of the same name picks a branch by the
 * leading keywords; the branch then reads left to right, with at most one token of extra lookahead
 * and no stepping back. The Accept methods consume a token only when it matches, the Expect
 * methods turn a mismatch into an error, and the first parse error is passed up unchanged. Whether
 * the named tables, columns and types exist is not checked here.
 */
#include "tools/demo_gateway/cql_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "sdk/errors/kinds.h"
#include "tools/demo_gateway/cql_lexer.h"

namespace vontra::tools::demo_gateway {
namespace {

namespace errors = sdk::errors;

// gRPC's INVALID_ARGUMENT, the one code this parser answers with.
constexpr int kInvalidArgument = 3;

errors::Error Invalid(std::string message) { return errors::RpcStatus(kInvalidArgument, std::move(message)); }

// A recursive-descent reader over the tokens of one statement.
class Parser {
 public:
  // The tokens must end with an End token, as Tokenize leaves them, because Peek and Next stop
  // there.
  Parser(std::vector<Token> tokens, std::string_view cql) : tokens_(std::move(tokens)), cql_(cql) {}

  errors::Result<Statement> ParseStatement() {
    // The keyword is consumed here, so the methods called start at the token after it. ParseCreate
    // and ParseDrop need no Wrap because they already return a Statement.
    if (AcceptKeyword("select")) return Wrap(ParseSelect());
    if (AcceptKeyword("insert")) return Wrap(ParseInsert());
    if (AcceptKeyword("truncate")) return Wrap(ParseTruncate());
    if (AcceptKeyword("create")) return ParseCreate();
    if (AcceptKeyword("drop")) return ParseDrop();
    if (Peek().kind == Token::Kind::End || Peek().IsSymbol(";")) return SyntaxError("empty statement");
    if (Peek().kind == Token::Kind::Identifier) {
      // These get a message of their own: UPDATE answers "update statements are not supported by
      // this gateway" instead of a syntax error.
      static const std::set<std::string> kKnown = {"update", "delete", "use",   "alter", "grant",
                                                   "revoke", "list",   "begin", "apply"};
      if (kKnown.count(Peek().text) > 0) {
        return Invalid(fmt::format("{} statements are not supported by this gateway", Peek().text));
      }
    }
    return SyntaxError("no viable statement");
  }

 private:
  template <typename T>
  static errors::Result<Statement> Wrap(errors::Result<T> parsed) {
    if (!parsed.ok()) return parsed.error();
    return Statement(std::move(*parsed));
  }

  // Looking past the end yields the End token, so callers need no bounds check.
  const Token& Peek(std::size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  const Token& Next() {
    const Token& t = Peek();
    // The position stays on End once there, so further calls keep returning it. The returned
    // reference remains valid after the step, as tokens_ is not changed after construction.
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  // Consumes nothing on a mismatch, which lets callers try alternatives one after another. A
  // double-quoted "select" is a name and does not match.
  bool AcceptKeyword(std::string_view k) {
    if (!Peek().IsKeyword(k)) return false;
    Next();
    return true;
  }
  bool AcceptSymbol(std::string_view s) {
    if (!Peek().IsSymbol(s)) return false;
    Next();
    return true;
  }
  // An empty Error means success and tests false, so callers return the error as soon as it tests
  // true. On failure the token stays in place, and SyntaxError points at it.
  errors::Error ExpectKeyword(std::string_view k) {
    if (AcceptKeyword(k)) return {};
    return SyntaxError(fmt::format("expected {}", k));
  }
  errors::Error ExpectSymbol(std::string_view s) {
    if (AcceptSymbol(s)) return {};
    return SyntaxError(fmt::format("expected '{}'", s));
  }
  // The end of the statement: nothing left but an optional semicolon.
  errors::Error ExpectEnd() {
    // One semicolon at most is taken, so a second statement in the same text is refused as
    // unexpected input.
    AcceptSymbol(";");
    if (Peek().kind == Token::Kind::End) return {};
    return SyntaxError("unexpected input");
  }
  void SkipToEnd() {
    while (Peek().kind != Token::Kind::End) Next();
  }

  errors::Error SyntaxError(std::string_view what) const {
    const Token& t = Peek();
    std::size_t line = 1;
    std::size_t col = 0;
    for (std::size_t i = 0; i < t.offset && i < cql_.size(); ++i) {
      if (cql_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    // The quoted input is cut to 20 bytes; at the end of the statement nothing is left to quote,
    // so a marker stands in.
    const std::string near =
        t.kind == Token::Kind::End
            ? "<EOF>"
            : std::string(cql_.substr(t.offset, std::min<std::size_t>(20, cql_.size() - t.offset)));
    return Invalid(fmt::format("line {}:{} {} at input '{}'", line, col, what, near));
  }

  // No word is reserved: from and where pass as names too, so a caller that must stop at a keyword
  // has to test for it first, as ParseSelector does.
  errors::Result<std::string> Name() {
    const Token& t = Peek();
    if (t.kind != Token::Kind::Identifier && t.kind != Token::Kind::QuotedName) return SyntaxError("expected a name");
    return Next().text;
  }

  // Names separated by commas up to a closing parenthesis, the opening one already read.
  errors::Error Names(std::vector<std::string>& out) {
    // At least one name is needed, and a trailing comma fails because Name runs again after it.
    while (true) {
      auto name = Name();
      if (!name.ok()) return name.error();
      out.push_back(std::move(*name));
      if (AcceptSymbol(")")) return {};
      if (auto err = ExpectSymbol(",")) return err;
    }
  }

  errors::Result<QualifiedName> TableName() {
    auto first = Name();
    if (!first.ok()) return first.error();
    // Without a dot the first part stays empty and the name goes second: t gives ("", t), while
    // ks.t gives (ks, t).
    if (!AcceptSymbol(".")) return QualifiedName{"", *first};
    auto second = Name();
    if (!second.ok()) return second.error();
    return QualifiedName{*first, *second};
  }

  errors::Result<Term> ParseTerm() {
    const Token& t = Peek();
    Term term;
    // Literals are kept as text and not converted, so the range of a number is not checked at this
    // point.
    switch (t.kind) {
      case Token::Kind::String:
        term.kind = Term::Kind::String;
        term.text = Next().text;
        return term;
      case Token::Kind::Number:
        term.kind = Term::Kind::Number;
        term.text = Next().text;
        return term;
      case Token::Kind::Uuid:
        term.kind = Term::Kind::Uuid;
        term.text = Next().text;
        return term;
      case Token::Kind::Blob:
        term.kind = Term::Kind::Blob;
        term.text = Next().text;
        return term;
      case Token::Kind::Duration:
        term.kind = Term::Kind::Duration;
        term.text = Next().text;
        return term;
      case Token::Kind::Identifier:
      case Token::Kind::QuotedName:
        // Only unquoted words can be true, false or null; a double-quoted "null" is a name. The
        // word is stored in text as well, and ParseCreateKeyspace depends on that for
        // durable_writes.
        if (t.kind == Token::Kind::Identifier && (t.text == "true" || t.text == "false")) {
          term.kind = Term::Kind::Boolean;
        } else if (t.kind == Token::Kind::Identifier && t.text == "null") {
          term.kind = Term::Kind::Null;
        } else {
          term.kind = Term::Kind::Name;
        }
        term.text = Next().text;
        return term;
      case Token::Kind::Symbol:
        break;
      case Token::Kind::End:
        return SyntaxError("expected a value");
    }
    // The lexer makes the sign a separate symbol, so it is joined to its operand here. The flag is
    // flipped rather than set, so the two signs of - -5 cancel out; without the space, --5 is a
    // comment.
    if (AcceptSymbol("-")) {
      auto inner = ParseTerm();
      if (!inner.ok()) return inner.error();
      if (inner->kind != Term::Kind::Number && inner->kind != Term::Kind::Duration &&
          !(inner->kind == Term::Kind::Name && inner->text == "infinity")) {
        return SyntaxError("expected a number after '-'");
      }
      inner->negative = !inner->negative;
      return inner;
    }
    // A marker gets this message in place of the general "expected a value".
    if (AcceptSymbol("?")) return Invalid("bind markers are not supported: values must be literals");
    if (AcceptSymbol("[")) {
      term.kind = Term::Kind::List;
      if (auto err = Terms(term.items, "]")) return err;
      return term;
    }
    if (AcceptSymbol("(")) {
      term.kind = Term::Kind::Tuple;
      if (auto err = Terms(term.items, ")")) return err;
      return term;
    }
    if (AcceptSymbol("{")) {
      // Braces cover both sets and maps. The first element decides: a colon after it fills
      // entries, otherwise items, and a later element of the other form is an error, as in {1: 2,
      // 3}. Empty braces leave both empty, so the two cannot be told apart here.
      term.kind = Term::Kind::Braces;
      if (AcceptSymbol("}")) return term;
      while (true) {
        auto first = ParseTerm();
        if (!first.ok()) return first.error();
        if (AcceptSymbol(":")) {
          if (!term.items.empty()) return SyntaxError("expected ','");
          auto second = ParseTerm();
          if (!second.ok()) return second.error();
          term.entries.emplace_back(std::move(*first), std::move(*second));
        } else {
          if (!term.entries.empty()) return SyntaxError("expected ':'");
          term.items.push_back(std::move(*first));
        }
        if (AcceptSymbol("}")) return term;
        if (auto err = ExpectSymbol(",")) return err;
      }
    }
    return SyntaxError("expected a value");
  }

  // Terms separated by commas up to `close`, the opening bracket already read.
  errors::Error Terms(std::vector<Term>& out, std::string_view close) {
    // Closing at once is allowed, so [] and IN () give no terms; after a comma, though, a term
    // must follow.
    if (AcceptSymbol(close)) return {};
    while (true) {
      auto t = ParseTerm();
      if (!t.ok()) return t.error();
      out.push_back(std::move(*t));
      if (AcceptSymbol(close)) return {};
      if (auto err = ExpectSymbol(",")) return err;
    }
  }

  // A type as written; user-defined types are named, not yet resolved.
  errors::Result<CqlType> ParseType() {
    // A string in place of a type name becomes CUSTOM, and its text is dropped.
    if (Peek().kind == Token::Kind::String) {
      Next();
      return CqlType::Basic(stargate::TypeSpec::CUSTOM);
    }
    auto name = Name();
    if (!name.ok()) return name.error();
    // Reads the bracketed parameters of a type, calling ParseType again for nested ones, and
    // checks their number against min and max. In map<text, list<int>> both lists close properly
    // because the lexer has no >> symbol and yields two > tokens.
    auto params = [&](std::size_t min, std::size_t max) -> errors::Result<std::vector<CqlType>> {
      std::vector<CqlType> out;
      if (auto err = ExpectSymbol("<")) return err;
      while (true) {
        auto t = ParseType();
        if (!t.ok()) return t.error();
        out.push_back(std::move(*t));
        if (AcceptSymbol(">")) break;
        if (auto err = ExpectSymbol(",")) return err;
      }
      if (out.size() < min || out.size() > max) return SyntaxError("wrong number of type parameters");
      return out;
    };
    CqlType type;
    // The wrapper is not recorded: frozen<list<int>> gives the same result as list<int>.
    if (*name == "frozen") {
      auto p = params(1, 1);
      if (!p.ok()) return p.error();
      return std::move(p->front());
    }
    if (*name == "list" || *name == "set" || *name == "map" || *name == "tuple") {
      const bool is_map = *name == "map";
      const bool is_tuple = *name == "tuple";
      // A map needs exactly 2 parameters, a list or set exactly 1, and a tuple from 1 to 64.
      auto p = params(is_map ? 2 : 1, is_map ? 2 : is_tuple ? 64 : 1);
      if (!p.ok()) return p.error();
      type.kind = is_map            ? CqlType::Kind::Map
                  : is_tuple        ? CqlType::Kind::Tuple
                  : *name == "list" ? CqlType::Kind::List
                                    : CqlType::Kind::Set;
      type.params = std::move(*p);
      return type;
    }
    stargate::TypeSpec::Basic basic;
    // A name that is no basic type is taken as user-defined, so a misspelt basic type is not
    // refused here.
    if (BasicTypeByName(*name, &basic)) return CqlType::Basic(basic);
    type.kind = CqlType::Kind::Udt;
    type.udt_name = *name;
    return type;
  }

  // IF NOT EXISTS of the CREATE statements, where the gateway reads IF alone as enough.
  bool IfNotExists() {
    if (!Peek().IsKeyword("if")) return false;
    Next();
    // Both words are optional and their absence goes unreported; ParseInsert, by contrast, insists
    // on the full phrase.
    AcceptKeyword("not");
    AcceptKeyword("exists");
    return true;
  }

  errors::Result<Selector> ParseSelector() {
    Selector s;
    const Token& t = Peek();
    // Looking ahead to the parenthesis keeps count usable as a column: count alone is a column,
    // while count(*) and count(1) both set the count flag.
    if (t.kind == Token::Kind::Identifier && Peek(1).IsSymbol("(")) {
      if (t.text != "count") return Invalid(fmt::format("Unknown function '{}'", t.text));
      Next();
      Next();
      if (Peek().kind == Token::Kind::Number && Peek().text == "1") {
        Next();
      } else if (!AcceptSymbol("*")) {
        return SyntaxError("expected '*' or 1");
      }
      if (auto err = ExpectSymbol(")")) return err;
      s.count = true;
      s.alias = "count";
    } else {
      // Without this test, SELECT FROM t would take from as a column and report the error at t
      // instead.
      if (t.IsKeyword("from")) return SyntaxError("expected a selector");
      auto name = Name();
      if (!name.ok()) return name.error();
      s.column = *name;
      s.alias = *name;
    }
    if (AcceptKeyword("as")) {
      auto alias = Name();
      if (!alias.ok()) return alias.error();
      s.alias = *alias;
    }
    return s;
  }

  errors::Result<Relation> ParseRelation() {
    Relation rel;
    auto column = Name();
    if (!column.ok()) return column.error();
    rel.column = *column;
    // A name followed by a parenthesis is a call, such as token(id), and none is accepted in
    // WHERE.
    if (Peek().IsSymbol("(")) return Invalid(fmt::format("Unknown function '{}'", rel.column));
    if (AcceptKeyword("in")) {
      rel.op = Relation::Operator::In;
      if (auto err = ExpectSymbol("(")) return err;
      if (auto err = Terms(rel.terms, ")")) return err;
      return rel;
    }
    static const std::pair<std::string_view, Relation::Operator> kComparisons[] = {
        {"=", Relation::Operator::Equal},           {"<", Relation::Operator::Less},
        {"<=", Relation::Operator::LessOrEqual},    {">", Relation::Operator::Greater},
        {">=", Relation::Operator::GreaterOrEqual}, {"!=", Relation::Operator::NotEqual},
    };
    // Symbols are compared whole, so < does not match <= and the order of the table is free.
    // Nothing is consumed until a match is found.
    const auto* comparison = std::find_if(std::begin(kComparisons), std::end(kComparisons),
                                          [&](const auto& c) { return Peek().IsSymbol(c.first); });
    if (comparison == std::end(kComparisons)) return SyntaxError("expected a comparison");
    Next();
    rel.op = comparison->second;
    auto term = ParseTerm();
    if (!term.ok()) return term.error();
    rel.terms.push_back(std::move(*term));
    return rel;
  }

  errors::Result<Select> ParseSelect() {
    Select select;
    if (AcceptSymbol("*")) {
      select.star = true;
    } else {
      do {
        auto s = ParseSelector();
        if (!s.ok()) return s.error();
        select.selectors.push_back(std::move(*s));
      } while (AcceptSymbol(","));
    }
    if (auto err = ExpectKeyword("from")) return err;
    auto name = TableName();
    if (!name.ok()) return name.error();
    select.table = std::move(*name);

    // From here the optional clauses are tried once, in a fixed order: WHERE, ORDER BY, LIMIT,
    // ALLOW FILTERING. One that is out of place is left for ExpectEnd to refuse.
    if (AcceptKeyword("where")) {
      do {
        auto rel = ParseRelation();
        if (!rel.ok()) return rel.error();
        select.relations.push_back(std::move(*rel));
      } while (AcceptKeyword("and"));
    }
    if (Peek().IsKeyword("group")) return Invalid("GROUP BY is not supported by this gateway");
    if (AcceptKeyword("order")) {
      if (auto err = ExpectKeyword("by")) return err;
      do {
        Ordering o;
        auto column = Name();
        if (!column.ok()) return column.error();
        o.column = *column;
        if (AcceptKeyword("desc")) {
          o.descending = true;
        } else {
          // Ascending is what an ordering means without desc, so asc is read and changes nothing.
          AcceptKeyword("asc");
        }
        select.orderings.push_back(std::move(o));
      } while (AcceptSymbol(","));
    }
    if (AcceptKeyword("limit")) {
      const Token& t = Peek();
      // Starts at 0 so that overflow is refused too: from_chars reads all the digits of
      // 99999999999999999999 but leaves n alone, and 0 fails the test. 1.5 fails because reading
      // stops at the dot, and -5 because its first token is a symbol.
      std::int64_t n = 0;
      if (t.kind != Token::Kind::Number ||
          std::from_chars(t.text.data(), t.text.data() + t.text.size(), n).ptr != t.text.data() + t.text.size() ||
          n <= 0) {
        return Invalid("LIMIT must be a strictly positive integer");
      }
      Next();
      select.limit = n;
    }
    // Read and dropped: nothing in the Select records it.
    if (AcceptKeyword("allow")) {
      if (auto err = ExpectKeyword("filtering")) return err;
    }
    if (auto err = ExpectEnd()) return err;
    return select;
  }

  errors::Result<Insert> ParseInsert() {
    Insert insert;
    if (auto err = ExpectKeyword("into")) return err;
    auto name = TableName();
    if (!name.ok()) return name.error();
    insert.table = std::move(*name);
    if (auto err = ExpectSymbol("(")) return err;
    if (auto err = Names(insert.columns)) return err;
    if (auto err = ExpectKeyword("values")) return err;
    if (auto err = ExpectSymbol("(")) return err;
    while (true) {
      auto t = ParseTerm();
      if (!t.ok()) return t.error();
      insert.values.push_back(std::move(*t));
      if (AcceptSymbol(")")) break;
      if (auto err = ExpectSymbol(",")) return err;
    }
    if (AcceptKeyword("if")) {
      if (auto err = ExpectKeyword("not")) return err;
      if (auto err = ExpectKeyword("exists")) return err;
      insert.if_not_exists = true;
    }
    if (AcceptKeyword("using")) SkipToEnd();  // TTL and TIMESTAMP have no meaning here
    if (auto err = ExpectEnd()) return err;
    // Checked after the whole statement has been read, so a syntax error is reported before a
    // mismatch in number.
    if (insert.columns.size() != insert.values.size()) return Invalid("Unmatched column names/values");
    return insert;
  }

  errors::Result<Truncate> ParseTruncate() {
    // The word is optional, so the result is ignored.
    AcceptKeyword("table");
    auto name = TableName();
    if (!name.ok()) return name.error();
    if (auto err = ExpectEnd()) return err;
    return Truncate{std::move(*name)};
  }

  errors::Result<Statement> ParseCreate() {
    if (AcceptKeyword("keyspace")) return Wrap(ParseCreateKeyspace());
    if (AcceptKeyword("type")) return Wrap(ParseCreateType());
    if (AcceptKeyword("table") || AcceptKeyword("columnfamily")) return Wrap(ParseCreateTable());
    return SyntaxError("expected KEYSPACE, TYPE or TABLE");
  }

  errors::Result<CreateKeyspace> ParseCreateKeyspace() {
    CreateKeyspace create;
    create.if_not_exists = IfNotExists();
    auto name = Name();
    if (!name.ok()) return name.error();
    create.name = std::move(*name);
    if (AcceptKeyword("with")) {
      do {
        auto option = Name();
        if (!option.ok()) return option.error();
        if (auto err = ExpectSymbol("=")) return err;
        auto value = ParseTerm();
        if (!value.ok()) return value.error();
        // Values are stored as text: {'class': 'SimpleStrategy', 'replication_factor': 1} gives
        // "1" for the second key. A repeated key keeps its last value. Options other than the two
        // named here are read and dropped.
        if (*option == "replication") {
          if (value->kind != Term::Kind::Braces) return Invalid("replication must be a map");
          for (const auto& [k, v] : value->entries) create.replication[k.text] = v.text;
        } else if (*option == "durable_writes") {
          // Compares the word itself, which the lexer has lower-cased, so TRUE works; any other
          // value turns durable writes off.
          create.durable_writes = value->text == "true";
        }
      } while (AcceptKeyword("and"));
    }
    if (auto err = ExpectEnd()) return err;
    return create;
  }

  errors::Result<CreateType> ParseCreateType() {
    CreateType create;
    create.if_not_exists = IfNotExists();
    // TableName serves for types as well, as they too may be prefixed with a keyspace.
    auto name = TableName();
    if (!name.ok()) return name.error();
    create.type = std::move(*name);
    if (auto err = ExpectSymbol("(")) return err;
    while (true) {
      auto field = Name();
      if (!field.ok()) return field.error();
      auto type = ParseType();
      if (!type.ok()) return type.error();
      create.fields.push_back(FieldDefinition{std::move(*field), std::move(*type)});
      if (AcceptSymbol(")")) break;
      if (auto err = ExpectSymbol(",")) return err;
    }
    if (auto err = ExpectEnd()) return err;
    return create;
  }

  // PRIMARY KEY (pk, c1, ...) or PRIMARY KEY ((pk1, pk2), c1, ...), after PRIMARY KEY.
  errors::Error ParsePrimaryKey(CreateTable& create) {
    if (auto err = ExpectSymbol("(")) return err;
    // A second parenthesis marks a composite partition key: ((a, b), c) gives the partition key a,
    // b and clustering c, while (a, b, c) gives the partition key a and clustering b, c.
    if (AcceptSymbol("(")) {
      if (auto err = Names(create.partition_key)) return err;
    } else {
      auto c = Name();
      if (!c.ok()) return c.error();
      create.partition_key.push_back(std::move(*c));
    }
    while (AcceptSymbol(",")) {
      auto c = Name();
      if (!c.ok()) return c.error();
      create.clustering.push_back(std::move(*c));
    }
    return ExpectSymbol(")");
  }

  errors::Result<CreateTable> ParseCreateTable() {
    CreateTable create;
    create.if_not_exists = IfNotExists();
    auto name = TableName();
    if (!name.ok()) return name.error();
    create.table = std::move(*name);
    if (auto err = ExpectSymbol("(")) return err;
    while (true) {
      // Tested before a name is read, because Name would accept primary as a column. A column of
      // that name must be quoted.
      if (AcceptKeyword("primary")) {
        if (auto err = ExpectKeyword("key")) return err;
        if (auto err = ParsePrimaryKey(create)) return err;
      } else {
        auto column = Name();
        if (!column.ok()) return column.error();
        auto type = ParseType();
        if (!type.ok()) return type.error();
        // Accepted but not recorded in the column's definition.
        AcceptKeyword("static");
        if (AcceptKeyword("primary")) {
          if (auto err = ExpectKeyword("key")) return err;
          // Copied, not moved: the name is still needed for the column definition below.
          create.partition_key.push_back(*column);
        }
        create.columns.push_back(FieldDefinition{std::move(*column), std::move(*type)});
      }
      if (AcceptSymbol(")")) break;
      if (auto err = ExpectSymbol(",")) return err;
    }
    if (AcceptKeyword("with")) SkipToEnd();  // table options have no meaning here
    if (auto err = ExpectEnd()) return err;
    // The key may stand before or after its columns, so its presence can be judged only once the
    // list is complete.
    if (create.partition_key.empty()) return Invalid("No PRIMARY KEY specifed (exactly one required)");
    return create;
  }

  errors::Result<Statement> ParseDrop() {
    // The kind is settled first, since IF EXISTS is read the same way for all three. After it, a
    // keyspace takes a plain name, while types and tables may be qualified.
    enum class What { Keyspace, Type, Table } what;
    if (AcceptKeyword("keyspace")) {
      what = What::Keyspace;
    } else if (AcceptKeyword("type")) {
      what = What::Type;
    } else if (AcceptKeyword("table") || AcceptKeyword("columnfamily")) {
      what = What::Table;
    } else {
      return SyntaxError("expected KEYSPACE, TYPE or TABLE");
    }
    bool if_exists = false;
    if (AcceptKeyword("if")) {
      if (auto err = ExpectKeyword("exists")) return err;
      if_exists = true;
    }
    if (what == What::Keyspace) {
      auto name = Name();
      if (!name.ok()) return name.error();
      if (auto err = ExpectEnd()) return err;
      return Statement(DropKeyspace{std::move(*name), if_exists});
    }
    auto name = TableName();
    if (!name.ok()) return name.error();
    if (auto err = ExpectEnd()) return err;
    if (what == What::Type) return Statement(DropType{std::move(*name), if_exists});
    return Statement(DropTable{std::move(*name), if_exists});
  }

  std::vector<Token> tokens_;
  // Moves forward only, and stays below tokens_.size().
  std::size_t pos_ = 0;
  // Not owned: the statement text must outlive the parser, which reads it for error messages.
  std::string_view cql_;
};

}  // namespace

errors::Result<Statement> ParseStatement(std::string_view cql) {
  auto tokens = Tokenize(cql);
  // Lexer errors carry no line and column, so a fixed 1:0 gives them the same form and code as
  // parser errors. Where the lexer reports a position, it is in the message itself.
  if (!tokens.ok()) return Invalid(fmt::format("line 1:0 {}", tokens.error().Message()));
  return Parser(std::move(*tokens), cql).ParseStatement();
}

}  // namespace vontra::tools::demo_gateway
