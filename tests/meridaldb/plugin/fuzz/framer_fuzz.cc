// Random fuzzing of the result-set conversion: builds gateway responses with random column types
// (nested collections, user-defined types, unknown type numbers, missing types) and random cells
// (any member, nested values, odd byte lengths, durations of mixed signs, well-known binary cut
// short or with counts beyond its bytes, short and long rows), and also flips bytes of
// encoded responses before decoding them. Checks that conversion never crashes and keeps its
// contract: one field per column and one element per row, the same frame whether the response is
// copied or taken over, and every cell as getValue converts it. Seeded, so a failure replays with
// the same arguments.
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <google/protobuf/stubs/logging.h>

#include "meridaldb/plugin/column.h"
#include "meridaldb/plugin/framer.h"
#include "sdk/data/frame_meta.h"
#include "tests/support/fuzz_options.h"
#include "tests/support/random_source.h"

namespace plugin = vontra::meridaldb::plugin;
namespace data = vontra::sdk::data;
using stargate::TypeSpec;
using stargate::Value;

namespace {

// Type builds a random column type and Cell then walks that same type to build a value for it,
// handing scalars to Basic. All draws come from one random stream, so adding, removing or
// reordering a draw changes which responses a given seed produces.
class Gen : public vontra::test_support::RandomSource {
 public:
  using RandomSource::RandomSource;

  // The length is drawn from zero up to and including max, so callers set a ceiling and not an
  // exact size.
  std::string Bytes(std::size_t max) {
    std::string s(Pick(max + 1), '\0');
    for (char& c : s) c = static_cast<char>(Pick(256));
    // Sign-extension runs and boundary patterns are where big numbers go wrong.
    if (!s.empty() && Chance(4)) s[0] = Chance(2) ? '\0' : '\xff';
    return s;
  }

  // Valid UTF-8 (protobuf refuses anything else in a string), with the characters that JSON escapes.
  std::string Text(std::size_t max) {
    // max in Text counts pieces, not bytes: six pieces of "order by" make 48 bytes. Multi-byte
    // characters are whole pieces, so no draw can split one.
    static const char* const kPieces[] = {"a",
                                          "Z",
                                          "0",
                                          " ",
                                          "<",
                                          ">",
                                          "&",
                                          "\"",
                                          "\\",
                                          "\n",
                                          "\x01",
                                          "\xc3\xa9",
                                          "\xe2\x80\xa8",
                                          "\xf0\x9f\x98\x80",
                                          "time",
                                          "order by"};
    std::string s;
    for (std::size_t n = Pick(max + 1); n > 0; --n) s += kPieces[Pick(std::size(kPieces))];
    return s;
  }

  TypeSpec Type(int depth) {
    TypeSpec t;
    // Past depth 3 only a basic type can come out, which ends the recursion. Kinds 0, 7 and 8 all
    // reach the default case, so scalars turn up at each level too.
    const std::size_t kind = depth > 3 ? 0 : Pick(9);
    switch (kind) {
      case 1:
        *t.mutable_list()->mutable_element() = Type(depth + 1);
        break;
      case 2:
        *t.mutable_set()->mutable_element() = Type(depth + 1);
        break;
      case 3:
        *t.mutable_map()->mutable_key() = Type(depth + 1);
        *t.mutable_map()->mutable_value() = Type(depth + 1);
        break;
      case 4: {
        // With n at zero the loop never touches the tuple member, so the type comes back with no
        // member set, as in case 6. The user-defined type below behaves the same way.
        const std::size_t n = Pick(4);
        for (std::size_t i = 0; i < n; ++i) *t.mutable_tuple()->add_elements() = Type(depth + 1);
        break;
      }
      case 5: {
        const std::size_t n = Pick(4);
        for (std::size_t i = 0; i < n; ++i)
          (*t.mutable_udt()->mutable_fields())[std::string(1, 'a' + i)] = Type(depth + 1);
        break;
      }
      case 6:
        break;  // no member set
      default:
        // Numbers 0 to 24 are the usual draw; now and then one from 25 to 1024 stands in for a
        // type number the converter does not know.
        t.set_basic(static_cast<TypeSpec::Basic>(Chance(20) ? 25 + Pick(1000) : Pick(25)));
    }
    return t;
  }

  // A value that fits `type` most of the time, and any member otherwise.
  Value Cell(const TypeSpec& type, int depth) {
    // The depth is passed on because AnyMember adds children only below depth 4, which keeps odd
    // values nested inside typed ones finite.
    if (Chance(8) || depth > 4) return AnyMember(depth);
    Value v;
    switch (type.spec_case()) {
      case TypeSpec::kList:
      case TypeSpec::kSet: {
        // A count of zero leaves v with no member set, not with an empty collection, because
        // mutable_collection is called only inside the loop. AnyMember is what produces
        // collections that are set but empty.
        const std::size_t n = Pick(5);
        for (std::size_t i = 0; i < n; ++i) {
          *v.mutable_collection()->add_elements() =
              Cell(type.has_list() ? type.list().element() : type.set().element(), depth + 1);
        }
        return v;
      }
      case TypeSpec::kMap: {
        const std::size_t n = Pick(7);  // odd counts leave a key without its value
        // A map travels as one flat collection with keys at even positions and values at odd ones.
        // Five elements give key, value, key, value, key.
        for (std::size_t i = 0; i < n; ++i) {
          *v.mutable_collection()->add_elements() = Cell(i % 2 ? type.map().value() : type.map().key(), depth + 1);
        }
        return v;
      }
      case TypeSpec::kTuple: {
        // Up to one element more than the type declares. For a tuple of two, n runs from 0 to 3,
        // and the third element wraps round to the type of the first.
        const std::size_t n = Pick(static_cast<std::size_t>(type.tuple().elements_size()) + 2);
        for (std::size_t i = 0; i < n; ++i) {
          // The max keeps the remainder from dividing by zero when the tuple declares no elements.
          const int k = static_cast<int>(i) % std::max(1, type.tuple().elements_size());
          *v.mutable_collection()->add_elements() =
              type.tuple().elements_size() ? Cell(type.tuple().elements(k), depth + 1) : AnyMember(depth + 1);
        }
        return v;
      }
      case TypeSpec::kUdt: {
        for (const auto& [name, ft] : type.udt().fields()) {
          // Fields are left out at random so that the conversion meets values missing a declared
          // field.
          if (!Chance(4)) (*v.mutable_udt()->mutable_fields())[name] = Cell(ft, depth + 1);
        }
        // Type names its fields "a" to "c", so "zz" is always a field the type does not declare.
        if (Chance(6)) (*v.mutable_udt()->mutable_fields())["zz"] = AnyMember(depth + 1);
        return v;
      }
      default:
        // A type with no member set is passed as -1, which matches no case in Basic and so takes
        // its default branch.
        return Basic(type.spec_case() == TypeSpec::kBasic ? static_cast<int>(type.basic()) : -1, depth);
    }
  }

 private:
  Value Basic(int basic, int depth) {
    Value v;
    switch (basic) {
      case TypeSpec::ASCII:
      case TypeSpec::TEXT:
      case TypeSpec::VARCHAR:
        v.set_string(Text(6));
        break;
      case TypeSpec::CUSTOM:
      case TypeSpec::BLOB:
        v.set_bytes(Bytes(12));
        break;
      case TypeSpec::BOOLEAN:
        v.set_boolean(Chance(2));
        break;
      case TypeSpec::DOUBLE:
        v.set_double_(Double());
        break;
      case TypeSpec::FLOAT:
        v.set_float_(static_cast<float>(Double()));
        break;
      case TypeSpec::DECIMAL:
        // The scale is either any 32-bit number or a modest 0 to 39, so both extreme and ordinary
        // decimals occur.
        v.mutable_decimal()->set_scale(Chance(3) ? static_cast<uint32_t>(Pick(1ull << 32))
                                                 : static_cast<uint32_t>(Pick(40)));
        v.mutable_decimal()->set_value(Bytes(Chance(10) ? 700 : 20));
        break;
      case TypeSpec::VARINT:
        v.mutable_varint()->set_value(Bytes(Chance(10) ? 700 : 12));
        break;
      case TypeSpec::UUID:
      case TypeSpec::TIMEUUID:
        // Bytes takes a maximum, so these are lengths of 0 to 16 or 0 to 20. Exactly 16 bytes, the
        // size of a real UUID, is just one of the outcomes.
        v.mutable_uuid()->set_value(Bytes(Chance(2) ? 16 : 20));
        break;
      case TypeSpec::INET:
        v.mutable_inet()->set_value(Bytes(16));
        break;
      case TypeSpec::DATE:
        // CQL dates are unsigned day counts with 1970-01-01 at 2^31. The second choice therefore
        // covers roughly 109 years from that day, while the first spans the whole 32-bit range.
        v.set_date(Chance(2) ? static_cast<uint32_t>(Pick(1ull << 32)) : (1u << 31) + Pick(40000));
        break;
      case TypeSpec::TIME:
        // Drawn from nearly the full 64-bit range, so most values lie far beyond the nanoseconds
        // in one day.
        v.set_time(Pick(~0ull));
        break;
      case TypeSpec::DURATION:
        return Duration();
      case TypeSpec::LINESTRING:
      case TypeSpec::POINT:
      case TypeSpec::POLYGON:
        v.set_bytes(WellKnownBinary());
        break;
      default:
        // Types without a case above, TIMESTAMP among them, mostly get an integer and otherwise
        // any member at all.
        return Chance(3) ? AnyMember(depth) : Int();
    }
    return v;
  }

  // Mostly one sign for all three parts, as CQL has it, with the extremes now and then.
  Value Duration() {
    Value v;
    auto* d = v.mutable_duration();
    const bool negative = Chance(2);
    // Each part is its maximum now and then, else 0 to 999. The extra negation shows only when the
    // duration is positive: months 5, days -3, nanos 7 is one such mix.
    const auto part = [&](int64_t max) {
      const int64_t m = Chance(6) ? max : static_cast<int64_t>(Pick(1000));
      return Chance(10) ? -m : (negative ? -m : m);
    };
    d->set_months(static_cast<int32_t>(part(INT32_MAX)));
    d->set_days(static_cast<int32_t>(part(INT32_MAX)));
    // INT64_MIN has to be set directly, since part negates a maximum and so reaches no lower than
    // -INT64_MAX.
    d->set_nanos(Chance(20) ? INT64_MIN : part(INT64_MAX));
    return v;
  }

  // Well-known binary of a point, line string or polygon (now and then another code), in either
  // byte order, with counts that may pass the bytes that follow; sometimes cut short or with a
  // byte changed.
  std::string WellKnownBinary() {
    const bool big = Chance(2);
    std::string out(1, big ? '\0' : '\1');
    // Only the marker byte changes here. The numbers that follow are still written in the order
    // chosen by big, so marker and contents can disagree.
    if (Chance(20)) out[0] = static_cast<char>(Pick(256));
    const auto u32 = [&](uint32_t v) {
      // Big-endian output starts with the highest byte: 3 becomes 00 00 00 03, and in the other
      // order 03 00 00 00.
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * (big ? 3 - i : i))));
    };
    const auto point = [&] {
      for (int i = 0; i < 2; ++i) {
        const auto bits = std::bit_cast<uint64_t>(Double());
        for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(bits >> (8 * (big ? 7 - b : b))));
      }
    };
    // Only the written count may be replaced. The caller still appends the n items it meant to, so
    // the count can claim far more than the bytes hold.
    const auto count = [&](uint32_t n) { u32(Chance(15) ? static_cast<uint32_t>(Pick(1ull << 32)) : n); };
    // Codes 1, 2 and 3 are point, line string and polygon. A random code outside 1 and 2 is
    // followed by the polygon layout.
    const uint32_t code = Chance(15) ? static_cast<uint32_t>(Pick(1ull << 32)) : 1 + static_cast<uint32_t>(Pick(3));
    u32(code);
    if (code == 1) {
      point();
    } else if (code == 2) {
      const uint32_t n = static_cast<uint32_t>(Pick(5));
      count(n);
      for (uint32_t i = 0; i < n; ++i) point();
    } else {
      const uint32_t rings = static_cast<uint32_t>(Pick(3));
      count(rings);
      for (uint32_t r = 0; r < rings; ++r) {
        const uint32_t n = static_cast<uint32_t>(Pick(5));
        count(n);
        for (uint32_t i = 0; i < n; ++i) point();
      }
    }
    // The cut can fall anywhere, including at zero, which is why the next step checks for an empty
    // string before picking a byte to change.
    if (Chance(8)) out.resize(Pick(out.size() + 1));
    if (Chance(8) && !out.empty()) out[Pick(out.size())] = static_cast<char>(Pick(256));
    if (Chance(10)) out += Bytes(3);
    return out;
  }

  Value Int() {
    Value v;
    // The cast comes before the subtraction so that the arithmetic is signed: the small range is
    // -2000 to 1999.
    v.set_int_(Chance(3) ? static_cast<int64_t>(Pick(~0ull)) : static_cast<int64_t>(Pick(4000)) - 2000);
    return v;
  }

  // Half of the draws are NaN, infinity or a huge finite number. The NaN results are the reason
  // Check falls back to comparing printed text.
  double Double() {
    switch (Pick(6)) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return std::numeric_limits<double>::infinity();
      case 2:
        return 1e300;
      default:
        return Uniform(-1e6, 1e6);
    }
  }

  // Draws one member without regard to any column type. Calling a mutable accessor is enough to
  // select that member, so null, unset, an empty collection and an empty user-defined value are
  // distinct outcomes, as is a value with nothing set.
  Value AnyMember(int depth) {
    Value v;
    switch (Pick(18)) {
      case 0:
        v.mutable_null();
        break;
      case 1:
        v.mutable_unset();
        break;
      case 2:
        return Int();
      case 3:
        v.set_float_(static_cast<float>(Double()));
        break;
      case 4:
        v.set_double_(Double());
        break;
      case 5:
        v.set_boolean(Chance(2));
        break;
      case 6:
        v.set_string(Text(4));
        break;
      case 7:
        v.set_bytes(Bytes(8));
        break;
      case 8:
        v.mutable_inet()->set_value(Bytes(16));
        break;
      case 9:
        v.mutable_uuid()->set_value(Bytes(18));
        break;
      case 10:
        v.set_date(static_cast<uint32_t>(Pick(1ull << 32)));
        break;
      case 11:
        v.set_time(Pick(~0ull));
        break;
      case 12:
        v.mutable_collection();
        if (depth < 4) {
          for (std::size_t i = Pick(4); i > 0; --i) *v.mutable_collection()->add_elements() = AnyMember(depth + 1);
        }
        break;
      case 13:
        v.mutable_udt();
        if (depth < 4) (*v.mutable_udt()->mutable_fields())["a"] = AnyMember(depth + 1);
        break;
      case 14:
        v.mutable_varint()->set_value(Bytes(10));
        break;
      case 15:
        v.mutable_decimal()->set_scale(static_cast<uint32_t>(Pick(1ull << 32)));
        v.mutable_decimal()->set_value(Bytes(10));
        break;
      case 16:
        return Duration();
      default:
        break;  // no member at all
    }
    return v;
  }
};

// Besides result sets this yields, rarely, a response with nothing set or one holding a schema
// change, so that Check also covers responses without any rows.
stargate::Response RandomResponse(Gen& g) {
  stargate::Response r;
  if (g.Chance(30)) return r;
  if (g.Chance(30)) {
    r.mutable_schema_change()->set_keyspace("ks");
    return r;
  }
  auto* rs = r.mutable_result_set();
  const std::size_t cols = g.Pick(7);
  // Time series need a time column, a text factor and a value now and then.
  const bool series = g.Chance(3);
  for (std::size_t k = 0; k < cols; ++k) {
    auto* c = rs->add_columns();
    // Several columns can be called "time" in one response, so names are not unique.
    c->set_name(g.Chance(6) ? "time" : "c" + std::to_string(k));
    // Only the first three columns are fixed; later ones stay random. With fewer than three
    // columns the shape is simply cut short.
    if (series && k < 3) {
      static const TypeSpec::Basic kShape[] = {TypeSpec::TIMESTAMP, TypeSpec::TEXT, TypeSpec::DOUBLE};
      c->mutable_type()->set_basic(kShape[k]);
    } else if (!g.Chance(12)) {
      *c->mutable_type() = g.Type(0);
    }
  }
  const std::size_t rows = g.Pick(g.Chance(10) ? 700 : 12);
  for (std::size_t i = 0; i < rows; ++i) {
    auto* row = rs->add_rows();
    std::size_t n = cols;
    // The row length is 0 to cols + 2. Cells past the last column have no type to follow, so they
    // are generated from an empty TypeSpec.
    if (g.Chance(10)) n = g.Pick(cols + 3);  // short and long rows
    for (std::size_t k = 0; k < n; ++k) {
      *row->add_values() = k < cols ? g.Cell(rs->columns(static_cast<int>(k)).type(), 0) : g.Cell(TypeSpec(), 0);
    }
  }
  if (g.Chance(5)) rs->mutable_paging_state()->set_value("p");
  return r;
}

// Always returns false, so that Check can report and return in one statement.
bool Fail(const char* what, const stargate::Response& r) {
  std::fprintf(stderr, "framer fuzz: %s for the response\n%s\n", what, r.ShortDebugString().c_str());
  return false;
}

// Check picks an entry with Pick(3), so that number has to change together with this list.
const vontra::meridaldb::models::FormatValue kFormats[] = {
    vontra::meridaldb::models::FormatValue::FromOption(vontra::sdk::data::sqlutil::FormatTable),
    vontra::meridaldb::models::FormatValue::FromOption(vontra::sdk::data::sqlutil::FormatLogs),
    vontra::meridaldb::models::FormatValue::FromOption(vontra::sdk::data::sqlutil::FormatTimeSeries),
};

// Format and query text are drawn once, before both conversions, so any difference between the two
// frames comes from how the response was passed in.
bool Check(const stargate::Response& r, Gen& g) {
  const auto& format = kFormats[g.Pick(3)];
  const char* raw = g.Chance(3) ? "select * from t order by ts" : "select * from t";
  auto copied = plugin::Frame(r, raw, format, "q");
  // The temporary is a copy that the conversion may consume. r itself must stay whole, because it
  // is read again below and printed on failure.
  auto taken = plugin::Frame(stargate::Response(r), raw, format, "q");
  if (copied.ok() != taken.ok()) return Fail("copying and taking over disagree", r);
  if (!copied.ok()) {
    // A refused response is a pass as long as both ways refuse it with the same message.
    return copied.error().Message() == taken.error().Message() ? true : Fail("different errors", r);
  }
  const data::Frame& a = **copied;
  const data::Frame& b = **taken;
  auto len = a.RowLen();
  if (!len.ok()) return Fail("fields of different lengths", r);
  if (a.Fields.size() != b.Fields.size() || *b.RowLen() != *len) return Fail("different shapes", r);
  for (std::size_t k = 0; k < a.Fields.size(); ++k) {
    for (std::size_t i = 0; i < *len; ++i) {
      const data::Value x = a.At(k, i);
      const data::Value y = b.At(k, i);
      // NaN differs from itself; compare what the cells print.
      if (!(x == y) && x.ToString() != y.ToString()) return Fail("copied and taken frames differ", r);
    }
  }
  // A frame without Meta counts as having no notices, so it matches one whose Meta holds an empty
  // list.
  if ((a.Meta ? a.Meta->Notices : std::vector<data::Notice>{}) !=
      (b.Meta ? b.Meta->Notices : std::vector<data::Notice>{})) {
    return Fail("different notices", r);
  }
  // Without a result set the frame must have no fields, and there are no cells left to compare.
  if (!r.has_result_set()) return a.Fields.empty() ? true : Fail("fields without a result set", r);

  // Frames that were not reshaped were not sorted either (only long frames are): they hold each
  // cell where it came, as getValue converts it.
  if (a.Meta && a.Meta->Type.empty()) {
    const auto& rs = r.result_set();
    // With no columns there is no field to carry a length, so the expected row count is 0 even if
    // the response holds, say, five rows.
    const std::size_t rows = rs.columns_size() == 0 ? 0 : static_cast<std::size_t>(rs.rows_size());
    if (a.Fields.size() != static_cast<std::size_t>(rs.columns_size()) || *len != rows) {
      return Fail("not one field per column and one element per row", r);
    }
    // The outer loop stops at the declared columns, so surplus cells of long rows are not looked
    // at; the shape check above has already ruled out extra fields for them.
    for (int k = 0; k < rs.columns_size(); ++k) {
      plugin::column c = plugin::NewColumn(rs.columns(k));
      for (int i = 0; i < rs.rows_size(); ++i) {
        // A short row ends before this column, and the frame must hold null there.
        if (k >= rs.rows(i).values_size()) {
          if (!a.NilAt(k, i)) return Fail("a missing cell is not null", r);
          continue;
        }
        const data::Value want = plugin::getValue(c, rs.rows(i).values(k)).value;
        const data::Value got = a.At(k, i);
        if (!(want == got) && want.ToString() != got.ToString()) return Fail("a cell differs from getValue", r);
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const vontra::test_support::FuzzOptions opts = vontra::test_support::ParseFuzzOptions(argc, argv);
  // Mutated encodings that protobuf refuses are expected; its complaints are not news.
  google::protobuf::SetLogHandler(nullptr);
  Gen g(opts.seed);
  // The deadline uses the steady clock, so changes to the system time do not affect it. It is
  // tested between iterations, so it limits how many run, not what each one contains.
  const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(opts.seconds);
  long done = 0;
  for (; done < opts.iterations && std::chrono::steady_clock::now() < stop; ++done) {
    stargate::Response r = RandomResponse(g);
    if (g.Chance(4)) {
      // Flip bytes of the encoding; whatever still decodes must convert too.
      std::string wire = r.SerializeAsString();
      // Overwrites one to four bytes; a new byte may happen to equal the old one. An empty
      // encoding is left alone and still parses, as an empty response.
      for (std::size_t i = g.Pick(4) + 1; i > 0 && !wire.empty(); --i) {
        wire[g.Pick(wire.size())] = static_cast<char>(g.Pick(256));
      }
      stargate::Response mutated;
      // Skipping still advances done, so refused encodings use up iterations, and the number
      // printed on failure matches the position in the random stream.
      if (!mutated.ParseFromString(wire)) continue;
      // The mutated response replaces r, so it is the one checked and printed.
      r = std::move(mutated);
    }
    if (!Check(r, g)) {
      std::fprintf(stderr, "framer fuzz: failed at iteration %ld (seed %llu)\n", done,
                   static_cast<unsigned long long>(opts.seed));
      return 1;
    }
  }
  std::printf("framer fuzz: %ld responses converted\n", done);
  return 0;
}
