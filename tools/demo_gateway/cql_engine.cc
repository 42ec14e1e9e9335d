#include "tools/demo_gateway/cql_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <set>

#include "sdk/errors/kinds.h"
#include "tools/demo_gateway/cql_lexer.h"
#include "tools/demo_gateway/cql_value.h"
#include "tools/demo_gateway/system_tables.h"

namespace vontra::tools::demo_gateway {
namespace {

namespace errors = sdk::errors;

constexpr int kInvalidArgument = 3;
constexpr int kAlreadyExists = 6;

errors::Error Invalid(std::string message) { return errors::RpcStatus(kInvalidArgument, std::move(message)); }

struct QualifiedName {
  std::string keyspace;  // empty when the statement named none
  std::string name;
};

struct Selector {
  bool count = false;
  std::string column;
  std::string alias;
};

struct Relation {
  std::string column;
  std::string op;  // = < <= > >= != or "in"
  std::vector<Term> terms;
};

struct Ordering {
  std::string column;
  bool descending = false;
};

// A recursive-descent reader over the tokens of one statement.
class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string_view cql) : tokens_(std::move(tokens)), cql_(cql) {}

  const Token& Peek(std::size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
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
    const std::string near =
        t.kind == Token::Kind::End
            ? "<EOF>"
            : std::string(cql_.substr(t.offset, std::min<std::size_t>(20, cql_.size() - t.offset)));
    return Invalid(fmt::format("line {}:{} {} at input '{}'", line, col, what, near));
  }

  errors::Result<std::string> Name() {
    const Token& t = Peek();
    if (t.kind != Token::Kind::Identifier && t.kind != Token::Kind::QuotedName) return SyntaxError("expected a name");
    return Next().text;
  }

  errors::Result<QualifiedName> TableName() {
    auto first = Name();
    if (!first.ok()) return first.error();
    if (!AcceptSymbol(".")) return QualifiedName{"", *first};
    auto second = Name();
    if (!second.ok()) return second.error();
    return QualifiedName{*first, *second};
  }

  errors::Result<Term> ParseTerm() {
    const Token& t = Peek();
    Term term;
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
      case Token::Kind::Identifier:
      case Token::Kind::QuotedName:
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
    if (AcceptSymbol("-")) {
      auto inner = ParseTerm();
      if (!inner.ok()) return inner.error();
      if (inner->kind != Term::Kind::Number && !(inner->kind == Term::Kind::Name && inner->text == "infinity")) {
        return SyntaxError("expected a number after '-'");
      }
      inner->negative = !inner->negative;
      return inner;
    }
    if (AcceptSymbol("?")) return Invalid("bind markers are not supported: values must be literals");
    if (AcceptSymbol("[")) {
      term.kind = Term::Kind::List;
      if (auto err = Items(term.items, "]")) return err;
      return term;
    }
    if (AcceptSymbol("(")) {
      term.kind = Term::Kind::Tuple;
      if (auto err = Items(term.items, ")")) return err;
      return term;
    }
    if (AcceptSymbol("{")) {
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

  // A type as written; user-defined types are named, not yet resolved.
  errors::Result<CqlType> ParseType() {
    if (Peek().kind == Token::Kind::String) {
      Next();
      return CqlType::Basic(stargate::TypeSpec::CUSTOM);
    }
    auto name = Name();
    if (!name.ok()) return name.error();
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
    if (*name == "frozen") {
      auto p = params(1, 1);
      if (!p.ok()) return p.error();
      return std::move(p->front());
    }
    if (*name == "list" || *name == "set" || *name == "map" || *name == "tuple") {
      const bool is_map = *name == "map";
      const bool is_tuple = *name == "tuple";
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
    if (BasicTypeByName(*name, &basic)) return CqlType::Basic(basic);
    if (*name == "duration") return Invalid("the duration type is not supported by this gateway");
    type.kind = CqlType::Kind::Udt;
    type.udt_name = *name;
    return type;
  }

 private:
  errors::Error Items(std::vector<Term>& out, std::string_view close) {
    if (AcceptSymbol(close)) return {};
    while (true) {
      auto t = ParseTerm();
      if (!t.ok()) return t.error();
      out.push_back(std::move(*t));
      if (AcceptSymbol(close)) return {};
      if (auto err = ExpectSymbol(",")) return err;
    }
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::string_view cql_;
};

stargate::Response SchemaChangeResponse(stargate::SchemaChange::Type change, stargate::SchemaChange::Target target,
                                        const std::string& keyspace, const std::string& name) {
  stargate::Response r;
  auto* sc = r.mutable_schema_change();
  sc->set_change_type(change);
  sc->set_target(target);
  sc->set_keyspace(keyspace);
  if (!name.empty()) sc->mutable_name()->set_value(name);
  return r;
}

std::string KeyBytes(const Table::Row& row, std::size_t from, std::size_t count) {
  std::string key;
  for (std::size_t i = from; i < from + count; ++i) {
    std::string part = row[i].SerializeAsString();
    key += fmt::format("{}:", part.size());
    key += part;
  }
  return key;
}

bool Matches(const stargate::Value& cell, const Relation& rel, const std::vector<stargate::Value>& values,
             const CqlType& type) {
  if (IsNull(cell)) return false;
  for (const stargate::Value& v : values) {
    if (IsNull(v)) continue;
    const int c = CompareValues(cell, v, type);
    if (rel.op == "in" || rel.op == "=") {
      if (c == 0) return true;
      continue;
    }
    if (rel.op == "<") return c < 0;
    if (rel.op == "<=") return c <= 0;
    if (rel.op == ">") return c > 0;
    if (rel.op == ">=") return c >= 0;
    if (rel.op == "!=") return c != 0;
  }
  return false;
}

}  // namespace

const Column* Table::Find(std::string_view column, std::size_t* index) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) {
      if (index != nullptr) *index = i;
      return &columns[i];
    }
  }
  return nullptr;
}

bool Table::Upsert(Row row) {
  std::string key = KeyBytes(row, 0, partition_key_size);
  auto [it, created] = partition_index.try_emplace(key, partitions.size());
  if (created) partitions.push_back(Partition{std::move(key), {}});
  auto& rows = partitions[it->second].rows;
  auto less = [this](const Row& a, const Row& b) {
    for (std::size_t i = partition_key_size; i < partition_key_size + clustering_size; ++i) {
      const int c = CompareValues(a[i], b[i], columns[i].type);
      if (c != 0) return c < 0;
    }
    return false;
  };
  auto pos = std::lower_bound(rows.begin(), rows.end(), row, less);
  if (pos != rows.end() && !less(row, *pos)) {
    *pos = std::move(row);
    return false;
  }
  rows.insert(pos, std::move(row));
  return true;
}

std::size_t Table::RowCount() const {
  std::size_t n = 0;
  for (const auto& p : partitions) n += p.rows.size();
  return n;
}

// One statement being executed against the engine's keyspaces.
class CqlEngine::Statement {
 public:
  Statement(CqlEngine& engine, Parser& parser, const stargate::QueryParameters& params)
      : engine_(engine), p_(parser), params_(params) {}

  errors::Result<stargate::Response> Run() {
    if (p_.AcceptKeyword("select")) return Select();
    if (p_.AcceptKeyword("insert")) return Insert();
    if (p_.AcceptKeyword("truncate")) return Truncate();
    if (p_.AcceptKeyword("create")) return Create();
    if (p_.AcceptKeyword("drop")) return Drop();
    if (p_.Peek().kind == Token::Kind::End || p_.Peek().IsSymbol(";")) return p_.SyntaxError("empty statement");
    if (p_.Peek().kind == Token::Kind::Identifier) {
      static const std::set<std::string> kKnown = {"update", "delete", "use",   "alter", "grant",
                                                   "revoke", "list",   "begin", "apply"};
      if (kKnown.count(p_.Peek().text) > 0) {
        return Invalid(fmt::format("{} statements are not supported by this gateway", p_.Peek().text));
      }
    }
    return p_.SyntaxError("no viable statement");
  }

 private:
  // The keyspace of `name`, which must exist.
  errors::Result<Keyspace*> FindKeyspace(const std::string& name) {
    if (name.empty()) {
      return Invalid("No keyspace has been specified. Name the table as keyspace.table");
    }
    auto it = engine_.keyspaces_.find(name);
    if (it == engine_.keyspaces_.end()) return Invalid(fmt::format("Keyspace '{}' does not exist", name));
    return &it->second;
  }

  errors::Result<std::shared_ptr<Table>> FindTable(const QualifiedName& name) {
    if (name.keyspace == "system_schema") return SystemTable(name.name);
    auto ks = FindKeyspace(name.keyspace);
    if (!ks.ok()) return ks.error();
    auto it = (*ks)->tables.find(name.name);
    if (it == (*ks)->tables.end()) return Invalid(fmt::format("unconfigured table {}", name.name));
    return it->second;
  }

  errors::Result<std::shared_ptr<Table>> SystemTable(const std::string& name) {
    if (auto table = SystemSchemaTable(name, engine_.keyspaces_)) return table;
    return Invalid(fmt::format("unconfigured table {}", name));
  }

  errors::Result<stargate::Response> Select() {
    std::vector<Selector> selectors;
    bool star = false;
    if (p_.AcceptSymbol("*")) {
      star = true;
    } else {
      while (true) {
        Selector s;
        const Token& t = p_.Peek();
        if (t.kind == Token::Kind::Identifier && p_.Peek(1).IsSymbol("(")) {
          if (t.text != "count") return Invalid(fmt::format("Unknown function '{}'", t.text));
          p_.Next();
          p_.Next();
          if (p_.Peek().kind == Token::Kind::Number && p_.Peek().text == "1") {
            p_.Next();
          } else if (!p_.AcceptSymbol("*")) {
            return p_.SyntaxError("expected '*' or 1");
          }
          if (auto err = p_.ExpectSymbol(")")) return err;
          s.count = true;
          s.alias = "count";
        } else {
          if (t.IsKeyword("from")) return p_.SyntaxError("expected a selector");
          auto name = p_.Name();
          if (!name.ok()) return name.error();
          s.column = *name;
          s.alias = *name;
        }
        if (p_.AcceptKeyword("as")) {
          auto alias = p_.Name();
          if (!alias.ok()) return alias.error();
          s.alias = *alias;
        }
        selectors.push_back(std::move(s));
        if (!p_.AcceptSymbol(",")) break;
      }
    }
    if (auto err = p_.ExpectKeyword("from")) return err;
    auto name = p_.TableName();
    if (!name.ok()) return name.error();

    std::vector<Relation> relations;
    if (p_.AcceptKeyword("where")) {
      do {
        Relation rel;
        auto column = p_.Name();
        if (!column.ok()) return column.error();
        rel.column = *column;
        if (p_.Peek().IsSymbol("(")) return Invalid(fmt::format("Unknown function '{}'", rel.column));
        const Token& op = p_.Peek();
        if (op.IsKeyword("in")) {
          p_.Next();
          rel.op = "in";
          if (auto err = p_.ExpectSymbol("(")) return err;
          if (!p_.AcceptSymbol(")")) {
            while (true) {
              auto term = p_.ParseTerm();
              if (!term.ok()) return term.error();
              rel.terms.push_back(std::move(*term));
              if (p_.AcceptSymbol(")")) break;
              if (auto err = p_.ExpectSymbol(",")) return err;
            }
          }
        } else if (op.kind == Token::Kind::Symbol && (op.text == "=" || op.text == "<" || op.text == "<=" ||
                                                      op.text == ">" || op.text == ">=" || op.text == "!=")) {
          rel.op = p_.Next().text;
          auto term = p_.ParseTerm();
          if (!term.ok()) return term.error();
          rel.terms.push_back(std::move(*term));
        } else {
          return p_.SyntaxError("expected a comparison");
        }
        relations.push_back(std::move(rel));
      } while (p_.AcceptKeyword("and"));
    }
    if (p_.Peek().IsKeyword("group")) return Invalid("GROUP BY is not supported by this gateway");
    std::vector<Ordering> orderings;
    if (p_.AcceptKeyword("order")) {
      if (auto err = p_.ExpectKeyword("by")) return err;
      do {
        Ordering o;
        auto column = p_.Name();
        if (!column.ok()) return column.error();
        o.column = *column;
        if (p_.AcceptKeyword("desc")) {
          o.descending = true;
        } else {
          p_.AcceptKeyword("asc");
        }
        orderings.push_back(std::move(o));
      } while (p_.AcceptSymbol(","));
    }
    std::optional<std::int64_t> limit;
    if (p_.AcceptKeyword("limit")) {
      const Token& t = p_.Peek();
      std::int64_t n = 0;
      if (t.kind != Token::Kind::Number ||
          std::from_chars(t.text.data(), t.text.data() + t.text.size(), n).ptr != t.text.data() + t.text.size() ||
          n <= 0) {
        return Invalid("LIMIT must be a strictly positive integer");
      }
      p_.Next();
      limit = n;
    }
    if (p_.AcceptKeyword("allow")) {
      if (auto err = p_.ExpectKeyword("filtering")) return err;
    }
    if (auto err = p_.ExpectEnd()) return err;

    std::shared_lock lock(engine_.mu_);
    auto found = FindTable(*name);
    if (!found.ok()) return found.error();
    const Table& table = **found;

    // Resolve the columns and the values of the conditions.
    std::vector<std::size_t> rel_columns;
    std::vector<std::vector<stargate::Value>> rel_values;
    for (const Relation& rel : relations) {
      std::size_t idx = 0;
      const Column* col = table.Find(rel.column, &idx);
      if (col == nullptr) return Invalid(fmt::format("Undefined column name {}", rel.column));
      std::vector<stargate::Value> values;
      for (const Term& term : rel.terms) {
        auto v = ValueFromTerm(term, col->type);
        if (!v.ok()) return Invalid(fmt::format("Invalid value for column {}: {}", rel.column, v.error().Message()));
        values.push_back(std::move(*v));
      }
      rel_columns.push_back(idx);
      rel_values.push_back(std::move(values));
    }
    std::vector<std::pair<std::size_t, bool>> order_columns;
    for (const Ordering& o : orderings) {
      std::size_t idx = 0;
      if (table.Find(o.column, &idx) == nullptr) return Invalid(fmt::format("Undefined column name {}", o.column));
      order_columns.emplace_back(idx, o.descending);
    }
    const bool counting = std::any_of(selectors.begin(), selectors.end(), [](const Selector& s) { return s.count; });
    if (counting && selectors.size() > 1) return Invalid("COUNT(*) cannot be selected with other columns here");
    std::vector<std::size_t> projection;
    if (star) {
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        projection.push_back(i);
        selectors.push_back(Selector{false, table.columns[i].name, table.columns[i].name});
      }
    } else if (!counting) {
      for (const Selector& s : selectors) {
        std::size_t idx = 0;
        if (table.Find(s.column, &idx) == nullptr) return Invalid(fmt::format("Undefined column name {}", s.column));
        projection.push_back(idx);
      }
    }

    std::vector<const Table::Row*> rows;
    for (const auto& partition : table.partitions) {
      for (const auto& row : partition.rows) {
        bool keep = true;
        for (std::size_t r = 0; r < relations.size() && keep; ++r) {
          keep = Matches(row[rel_columns[r]], relations[r], rel_values[r], table.columns[rel_columns[r]].type);
        }
        if (keep) rows.push_back(&row);
      }
    }
    if (!order_columns.empty()) {
      std::stable_sort(rows.begin(), rows.end(), [&](const Table::Row* a, const Table::Row* b) {
        for (const auto& [idx, desc] : order_columns) {
          const int c = CompareValues((*a)[idx], (*b)[idx], table.columns[idx].type);
          if (c != 0) return desc ? c > 0 : c < 0;
        }
        return false;
      });
    }
    if (limit && rows.size() > static_cast<std::size_t>(*limit)) rows.resize(static_cast<std::size_t>(*limit));

    stargate::Response response;
    stargate::ResultSet* rs = response.mutable_result_set();
    if (counting) {
      auto* col = rs->add_columns();
      col->set_name(selectors[0].alias);
      col->mutable_type()->set_basic(stargate::TypeSpec::BIGINT);
      rs->add_rows()->add_values()->set_int_(static_cast<std::int64_t>(rows.size()));
      return response;
    }
    for (std::size_t i = 0; i < projection.size(); ++i) {
      auto* col = rs->add_columns();
      col->set_name(selectors[i].alias);
      *col->mutable_type() = table.columns[projection[i]].type.ToSpec();
    }

    // One page, from the offset that the paging state carries.
    std::size_t offset = 0;
    if (params_.has_paging_state() && !params_.paging_state().value().empty()) {
      const std::string& state = params_.paging_state().value();
      if (std::from_chars(state.data(), state.data() + state.size(), offset).ptr != state.data() + state.size()) {
        return Invalid("Invalid value for the paging state");
      }
    }
    std::int64_t page = engine_.default_page_size_;
    if (params_.has_page_size() && params_.page_size().value() > 0) page = params_.page_size().value();
    std::size_t end = rows.size();
    if (page > 0 && offset + static_cast<std::size_t>(page) < rows.size()) {
      end = offset + static_cast<std::size_t>(page);
      rs->mutable_paging_state()->set_value(std::to_string(end));
    }
    for (std::size_t r = std::min(offset, rows.size()); r < end; ++r) {
      auto* out = rs->add_rows();
      for (std::size_t idx : projection) *out->add_values() = (*rows[r])[idx];
    }
    return response;
  }

  errors::Result<stargate::Response> Insert() {
    if (auto err = p_.ExpectKeyword("into")) return err;
    auto name = p_.TableName();
    if (!name.ok()) return name.error();
    std::vector<std::string> columns;
    if (auto err = p_.ExpectSymbol("(")) return err;
    while (true) {
      auto c = p_.Name();
      if (!c.ok()) return c.error();
      columns.push_back(*c);
      if (p_.AcceptSymbol(")")) break;
      if (auto err = p_.ExpectSymbol(",")) return err;
    }
    if (auto err = p_.ExpectKeyword("values")) return err;
    if (auto err = p_.ExpectSymbol("(")) return err;
    std::vector<Term> terms;
    while (true) {
      auto t = p_.ParseTerm();
      if (!t.ok()) return t.error();
      terms.push_back(std::move(*t));
      if (p_.AcceptSymbol(")")) break;
      if (auto err = p_.ExpectSymbol(",")) return err;
    }
    bool if_not_exists = false;
    if (p_.AcceptKeyword("if")) {
      if (auto err = p_.ExpectKeyword("not")) return err;
      if (auto err = p_.ExpectKeyword("exists")) return err;
      if_not_exists = true;
    }
    if (p_.AcceptKeyword("using")) p_.SkipToEnd();  // TTL and TIMESTAMP have no meaning here
    if (auto err = p_.ExpectEnd()) return err;
    if (columns.size() != terms.size()) return Invalid("Unmatched column names/values");

    std::unique_lock lock(engine_.mu_);
    if (name->keyspace == "system_schema") return Invalid("system_schema tables cannot be modified");
    auto found = FindTable(*name);
    if (!found.ok()) return found.error();
    Table& table = **found;
    Table::Row row(table.columns.size(), NullValue());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::size_t idx = 0;
      const Column* col = table.Find(columns[i], &idx);
      if (col == nullptr) return Invalid(fmt::format("Undefined column name {}", columns[i]));
      auto v = ValueFromTerm(terms[i], col->type);
      if (!v.ok()) return Invalid(fmt::format("Invalid value for column {}: {}", columns[i], v.error().Message()));
      row[idx] = std::move(*v);
    }
    for (std::size_t i = 0; i < table.partition_key_size + table.clustering_size; ++i) {
      if (IsNull(row[i])) return Invalid(fmt::format("Missing mandatory PRIMARY KEY part {}", table.columns[i].name));
    }
    if (if_not_exists) {
      const std::string key = KeyBytes(row, 0, table.partition_key_size);
      bool exists = false;
      if (auto it = table.partition_index.find(key); it != table.partition_index.end()) {
        for (const auto& r : table.partitions[it->second].rows) {
          exists = exists || KeyBytes(r, 0, table.partition_key_size + table.clustering_size) ==
                                 KeyBytes(row, 0, table.partition_key_size + table.clustering_size);
        }
      }
      if (!exists) table.Upsert(std::move(row));
      stargate::Response response;
      auto* rs = response.mutable_result_set();
      auto* col = rs->add_columns();
      col->set_name("[applied]");
      col->mutable_type()->set_basic(stargate::TypeSpec::BOOLEAN);
      rs->add_rows()->add_values()->set_boolean(!exists);
      return response;
    }
    table.Upsert(std::move(row));
    return stargate::Response();
  }

  errors::Result<stargate::Response> Truncate() {
    p_.AcceptKeyword("table");
    auto name = p_.TableName();
    if (!name.ok()) return name.error();
    if (auto err = p_.ExpectEnd()) return err;
    std::unique_lock lock(engine_.mu_);
    if (name->keyspace == "system_schema") return Invalid("system_schema tables cannot be modified");
    auto found = FindTable(*name);
    if (!found.ok()) return found.error();
    (*found)->partitions.clear();
    (*found)->partition_index.clear();
    return stargate::Response();
  }

  bool IfNotExists() {
    if (!p_.Peek().IsKeyword("if")) return false;
    p_.Next();
    p_.AcceptKeyword("not");
    p_.AcceptKeyword("exists");
    return true;
  }

  errors::Result<CqlType> Resolve(CqlType type, const Keyspace& ks) {
    if (type.kind == CqlType::Kind::Udt) {
      auto it = ks.types.find(type.udt_name);
      if (it == ks.types.end()) return Invalid(fmt::format("Unknown type {}", type.udt_name));
      return it->second;
    }
    for (CqlType& p : type.params) {
      auto r = Resolve(std::move(p), ks);
      if (!r.ok()) return r.error();
      p = std::move(*r);
    }
    return type;
  }

  errors::Result<stargate::Response> Create() {
    if (p_.AcceptKeyword("keyspace")) {
      const bool if_not_exists = IfNotExists();
      auto name = p_.Name();
      if (!name.ok()) return name.error();
      Keyspace ks;
      if (p_.AcceptKeyword("with")) {
        do {
          auto option = p_.Name();
          if (!option.ok()) return option.error();
          if (auto err = p_.ExpectSymbol("=")) return err;
          auto value = p_.ParseTerm();
          if (!value.ok()) return value.error();
          if (*option == "replication") {
            if (value->kind != Term::Kind::Braces) return Invalid("replication must be a map");
            for (const auto& [k, v] : value->entries) ks.replication[k.text] = v.text;
          } else if (*option == "durable_writes") {
            ks.durable_writes = value->text == "true";
          }
        } while (p_.AcceptKeyword("and"));
      }
      if (auto err = p_.ExpectEnd()) return err;
      std::unique_lock lock(engine_.mu_);
      if (engine_.keyspaces_.count(*name) > 0 || name->starts_with("system")) {
        if (if_not_exists) return stargate::Response();
        return errors::RpcStatus(kAlreadyExists, fmt::format("Keyspace {} already exists", *name));
      }
      engine_.keyspaces_[*name] = std::move(ks);
      return SchemaChangeResponse(stargate::SchemaChange::CREATED, stargate::SchemaChange::KEYSPACE, *name, "");
    }
    if (p_.AcceptKeyword("type")) {
      const bool if_not_exists = IfNotExists();
      auto name = p_.TableName();
      if (!name.ok()) return name.error();
      std::vector<std::pair<std::string, CqlType>> fields;
      if (auto err = p_.ExpectSymbol("(")) return err;
      while (true) {
        auto field = p_.Name();
        if (!field.ok()) return field.error();
        auto type = p_.ParseType();
        if (!type.ok()) return type.error();
        fields.emplace_back(*field, std::move(*type));
        if (p_.AcceptSymbol(")")) break;
        if (auto err = p_.ExpectSymbol(",")) return err;
      }
      if (auto err = p_.ExpectEnd()) return err;
      std::unique_lock lock(engine_.mu_);
      auto ks = FindKeyspace(name->keyspace);
      if (!ks.ok()) return ks.error();
      if ((*ks)->types.count(name->name) > 0) {
        if (if_not_exists) return stargate::Response();
        return errors::RpcStatus(kAlreadyExists, fmt::format("A user type {} already exists", name->name));
      }
      CqlType udt;
      udt.kind = CqlType::Kind::Udt;
      udt.udt_name = name->name;
      for (auto& [field, type] : fields) {
        auto resolved = Resolve(std::move(type), **ks);
        if (!resolved.ok()) return resolved.error();
        udt.fields.emplace_back(field, std::move(*resolved));
      }
      (*ks)->types[name->name] = std::move(udt);
      return SchemaChangeResponse(stargate::SchemaChange::CREATED, stargate::SchemaChange::TYPE, name->keyspace,
                                  name->name);
    }
    if (p_.AcceptKeyword("table") || p_.AcceptKeyword("columnfamily")) return CreateTable();
    return p_.SyntaxError("expected KEYSPACE, TYPE or TABLE");
  }

  errors::Result<stargate::Response> CreateTable() {
    const bool if_not_exists = IfNotExists();
    auto name = p_.TableName();
    if (!name.ok()) return name.error();
    std::vector<Column> columns;
    std::vector<std::string> partition_key;
    std::vector<std::string> clustering;
    if (auto err = p_.ExpectSymbol("(")) return err;
    while (true) {
      if (p_.AcceptKeyword("primary")) {
        if (auto err = p_.ExpectKeyword("key")) return err;
        if (auto err = p_.ExpectSymbol("(")) return err;
        if (p_.AcceptSymbol("(")) {
          while (true) {
            auto c = p_.Name();
            if (!c.ok()) return c.error();
            partition_key.push_back(*c);
            if (p_.AcceptSymbol(")")) break;
            if (auto err = p_.ExpectSymbol(",")) return err;
          }
        } else {
          auto c = p_.Name();
          if (!c.ok()) return c.error();
          partition_key.push_back(*c);
        }
        while (p_.AcceptSymbol(",")) {
          auto c = p_.Name();
          if (!c.ok()) return c.error();
          clustering.push_back(*c);
        }
        if (auto err = p_.ExpectSymbol(")")) return err;
      } else {
        auto column = p_.Name();
        if (!column.ok()) return column.error();
        auto type = p_.ParseType();
        if (!type.ok()) return type.error();
        p_.AcceptKeyword("static");
        if (p_.AcceptKeyword("primary")) {
          if (auto err = p_.ExpectKeyword("key")) return err;
          partition_key.push_back(*column);
        }
        columns.push_back(Column{*column, std::move(*type)});
      }
      if (p_.AcceptSymbol(")")) break;
      if (auto err = p_.ExpectSymbol(",")) return err;
    }
    if (p_.AcceptKeyword("with")) p_.SkipToEnd();  // table options have no meaning here
    if (auto err = p_.ExpectEnd()) return err;
    if (partition_key.empty()) return Invalid("No PRIMARY KEY specifed (exactly one required)");

    std::unique_lock lock(engine_.mu_);
    auto ks = FindKeyspace(name->keyspace);
    if (!ks.ok()) return ks.error();
    if ((*ks)->tables.count(name->name) > 0) {
      if (if_not_exists) return stargate::Response();
      return errors::RpcStatus(
          kAlreadyExists,
          fmt::format("Cannot add already existing table \"{}\" to keyspace \"{}\"", name->name, name->keyspace));
    }
    auto table = std::make_shared<Table>();
    table->keyspace = name->keyspace;
    table->name = name->name;
    std::vector<Column> rest;
    auto take = [&](const std::string& key) -> errors::Error {
      auto it = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.name == key; });
      if (it == columns.end()) return Invalid(fmt::format("Unknown definition {} referenced in PRIMARY KEY", key));
      table->columns.push_back(std::move(*it));
      columns.erase(it);
      return {};
    };
    for (const auto& k : partition_key) {
      if (auto err = take(k)) return err;
    }
    for (const auto& k : clustering) {
      if (auto err = take(k)) return err;
    }
    std::sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) { return a.name < b.name; });
    for (auto& c : columns) table->columns.push_back(std::move(c));
    for (auto& c : table->columns) {
      auto resolved = Resolve(std::move(c.type), **ks);
      if (!resolved.ok()) return resolved.error();
      c.type = std::move(*resolved);
    }
    table->partition_key_size = partition_key.size();
    table->clustering_size = clustering.size();
    (*ks)->tables[name->name] = std::move(table);
    return SchemaChangeResponse(stargate::SchemaChange::CREATED, stargate::SchemaChange::TABLE, name->keyspace,
                                name->name);
  }

  errors::Result<stargate::Response> Drop() {
    enum class What { Keyspace, Type, Table } what;
    if (p_.AcceptKeyword("keyspace")) {
      what = What::Keyspace;
    } else if (p_.AcceptKeyword("type")) {
      what = What::Type;
    } else if (p_.AcceptKeyword("table") || p_.AcceptKeyword("columnfamily")) {
      what = What::Table;
    } else {
      return p_.SyntaxError("expected KEYSPACE, TYPE or TABLE");
    }
    bool if_exists = false;
    if (p_.AcceptKeyword("if")) {
      if (auto err = p_.ExpectKeyword("exists")) return err;
      if_exists = true;
    }
    QualifiedName name;
    if (what == What::Keyspace) {
      auto n = p_.Name();
      if (!n.ok()) return n.error();
      name.keyspace = *n;
    } else {
      auto n = p_.TableName();
      if (!n.ok()) return n.error();
      name = *n;
    }
    if (auto err = p_.ExpectEnd()) return err;

    std::unique_lock lock(engine_.mu_);
    auto ks_it = engine_.keyspaces_.find(name.keyspace);
    const bool ks_exists = ks_it != engine_.keyspaces_.end();
    if (what == What::Keyspace) {
      if (!ks_exists) {
        if (if_exists) return stargate::Response();
        return Invalid(fmt::format("Cannot drop non existing keyspace '{}'.", name.keyspace));
      }
      engine_.keyspaces_.erase(ks_it);
      return SchemaChangeResponse(stargate::SchemaChange::DROPPED, stargate::SchemaChange::KEYSPACE, name.keyspace, "");
    }
    auto ks = FindKeyspace(name.keyspace);
    if (!ks.ok()) return if_exists ? errors::Result<stargate::Response>(stargate::Response()) : ks.error();
    if (what == What::Type) {
      if ((*ks)->types.erase(name.name) == 0) {
        if (if_exists) return stargate::Response();
        return Invalid(fmt::format("No user type named {} exists.", name.name));
      }
      return SchemaChangeResponse(stargate::SchemaChange::DROPPED, stargate::SchemaChange::TYPE, name.keyspace,
                                  name.name);
    }
    if ((*ks)->tables.erase(name.name) == 0) {
      if (if_exists) return stargate::Response();
      return Invalid(fmt::format("Table '{}.{}' doesn't exist", name.keyspace, name.name));
    }
    return SchemaChangeResponse(stargate::SchemaChange::DROPPED, stargate::SchemaChange::TABLE, name.keyspace,
                                name.name);
  }

  CqlEngine& engine_;
  Parser& p_;
  const stargate::QueryParameters& params_;
};

errors::Result<stargate::Response> CqlEngine::Execute(std::string_view cql, const stargate::QueryParameters& params) {
  auto tokens = Tokenize(cql);
  if (!tokens.ok()) return Invalid(fmt::format("line 1:0 {}", tokens.error().Message()));
  Parser parser(std::move(*tokens), cql);
  return Statement(*this, parser, params).Run();
}

errors::Error CqlEngine::BulkInsert(std::string_view keyspace, std::string_view table, std::vector<Table::Row> rows) {
  std::unique_lock lock(mu_);
  auto ks = keyspaces_.find(std::string(keyspace));
  if (ks == keyspaces_.end()) return Invalid(fmt::format("Keyspace '{}' does not exist", keyspace));
  auto t = ks->second.tables.find(std::string(table));
  if (t == ks->second.tables.end()) return Invalid(fmt::format("unconfigured table {}", table));
  for (auto& row : rows) {
    if (row.size() != t->second->columns.size()) return Invalid("row width does not match the table");
    t->second->Upsert(std::move(row));
  }
  return {};
}

}  // namespace vontra::tools::demo_gateway
