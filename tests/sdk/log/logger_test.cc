/*
 * Drives loggers against in-memory sinks and compares the JSON lines they write to fixed text. A
 * Capture joins one MemorySink to one logger; a test logs through it or through loggers derived
 * with With and FromContext, which write to the same sink. Normalise then replaces the changing
 * timestamp by T. Tests of the default logger swap the process-wide output for their own sink
 * instead and have to put the old one back, or later tests would write into it. Expected lines
 * rest on two rules: keys are sorted as bytes, and the last value given for a key wins.
 */
#include "sdk/log/logger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sdk/errors/error.h"
#include "sdk/log/contextual_attributes.h"

namespace vontra::sdk::backend::log {
namespace {

using namespace std::chrono_literals;

// Includes the opening quote of the value, so the position found plus this length is the first
// character of the timestamp.
constexpr std::string_view kTimestampKey = R"("@timestamp":")";

// True for 2025-03-04T05:06:07.000123Z and 2025-03-04T05:06:07.000123+01:00.
bool IsTimestamp(std::string_view t) {
  // In both forms a 'd' stands for one digit. They are 27 and 32 characters long, so the length
  // alone picks the form, and text of another length fails the size check.
  const std::string_view utc = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  const std::string_view zoned = "dddd-dd-ddTdd:dd:dd.dddddd+dd:dd";
  std::string_view form = t.size() == utc.size() ? utc : zoned;
  if (t.size() != form.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The '+' of the form accepts either sign, since zones west of UTC have a negative offset. The
    // cast is needed because isdigit is undefined for negative char values.
    bool ok = form[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(t[i])) != 0
              : form[i] == '+' ? t[i] == '+' || t[i] == '-'
                               : t[i] == form[i];
    if (!ok) return false;
  }
  return true;
}

// Replaces a well-formed timestamp by T, so that whole lines can be compared.
std::string Normalise(std::string line) {
  std::size_t start = line.find(kTimestampKey);
  if (start == std::string::npos) return line;
  start += kTimestampKey.size();
  // A timestamp holds no quote, so the next quote ends it. Text of another shape stays as it is,
  // which makes a malformed timestamp show up in the comparison and lets a test replace
  // "@timestamp" by its own value.
  std::size_t end = line.find('"', start);
  if (end != std::string::npos && IsTimestamp(std::string_view(line).substr(start, end - start))) {
    line.replace(start, end - start, "T");
  }
  return line;
}

struct Capture {
  explicit Capture(log::Level level = log::Level::Debug, std::string name = "")
      : sink(std::make_shared<MemorySink>()), logger(New({level, std::move(name), sink})) {}
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const std::string& line : sink->Lines()) out.push_back(Normalise(line));
    return out;
  }
  // Declared before logger because members are initialised in this order and the logger is built
  // from the sink.
  std::shared_ptr<MemorySink> sink;
  LoggerPtr logger;
};

// An error kind with a log form of its own.
class CodedError final : public errors::ErrorNode, public LogValuer {
 public:
  CodedError() : ErrorNode("coded failure") {}
  Value LogValue() const override { return Value::MakeObject({{"code", 42}, {"retry", false}}); }
};

// An error kind whose log form is itself, without end.
class LoopingError final : public errors::ErrorNode, public LogValuer {
 public:
  LoopingError() : ErrorNode("loop") {}
  // Each call hands back a fresh LoopingError, so resolving the value step by step never reaches a
  // plain one. The logger has to give up at some point, and the warn line is what is expected
  // then.
  Value LogValue() const override { return errors::Make<LoopingError>(); }
};

// Left without its closing brace so that a case can append its attributes. This works for keys
// that sort after '@', such as letters and '_'; digits sort before it, so the case with key 7
// spells out its whole line.
constexpr const char* kHead = R"({"@level":"info","@message":"Hi","@timestamp":"T")";

TEST(LoggerLine, FormOfKeysAndValues) {
  const std::string head = kHead;
  struct Case {
    const char* name;
    Attributes attributes;
    std::string expected;
  };
  // The float cases fix where the notation changes: 0.000001 is written plainly but 1e-7 with an
  // exponent, and 100.0 loses its fraction. 0.1f must give 0.1, not the longer digits it would
  // have once widened to double. NaN as "@message" becomes the text "NaN", while NaN under an
  // ordinary key costs the line its attributes, as a later test shows.
  const std::vector<Case> cases = {
      {"no attributes", {}, head + "}"},
      {"keys in byte order",
       {"zeta", 1, "Alpha", 2, "beta", true, "_u", "x"},
       head + R"(,"Alpha":2,"_u":"x","beta":true,"zeta":1})"},
      {"lone trailing value", {"key", 1, "lonely"}, head + R"(,"EXTRA_VALUE_AT_END":"lonely","key":1})"},
      {"only a lone value", {"lonely"}, head + R"(,"EXTRA_VALUE_AT_END":"lonely"})"},
      {"last occurrence wins", {"a", 1, "b", 2, "a", 3}, head + R"(,"a":3,"b":2})"},
      {"error as its message",
       {"error", errors::New("connection refused")},
       head + R"(,"error":"connection refused"})"},
      {"no error is null", {"error", errors::Error()}, head + R"(,"error":null})"},
      {"error with its own form",
       {"error", errors::Make<CodedError>()},
       head + R"(,"error":{"code":42,"retry":false}})"},
      {"integers",
       {"i", -7, "u", std::numeric_limits<std::uint64_t>::max(), "s", short{3}},
       head + R"(,"i":-7,"s":3,"u":18446744073709551615})"},
      {"floats",
       {"a", 1.5, "b", 1e21, "c", 1e-7, "d", 0.000001, "e", 100.0, "f", 2.5e-10f, "g", 0.1f, "h", -0.0, "i", 0.0},
       head + R"(,"a":1.5,"b":1e+21,"c":1e-7,"d":0.000001,"e":100,"f":2.5e-10,"g":0.1,"h":-0,"i":0})"},
      {"null and duration", {"n", nullptr, "took", 1500ms}, head + R"(,"n":null,"took":"1.5s"})"},
      {"string list and map",
       {"diff", std::vector<std::string>{"b", "a"}, "labels",
        std::map<std::string, std::string>{{"z", "1"}, {"y", "<"}}},
       head + R"(,"diff":["b","a"],"labels":{"y":"\u003c","z":"1"}})"},
      {"nested list and object",
       {"o", Value::MakeObject(
                 {{"list", Value::MakeList({1, "two", Value::MakeList({})})}, {"empty", Value::MakeObject({})}})},
       head + R"(,"o":{"empty":{},"list":[1,"two",[]]}})"},
      {"non-text key uses its text, sorted as bytes",
       {7, "seven"},
       R"({"7":"seven","@level":"info","@message":"Hi","@timestamp":"T"})"},
      // An attribute may replace an "@" key, but the host reads those as strings: always text.
      {"@message replaced", {"@message", "Other"}, R"({"@level":"info","@message":"Other","@timestamp":"T"})"},
      {"@level replaced by a number", {"@level", 5}, R"({"@level":"5","@message":"Hi","@timestamp":"T"})"},
      {"@timestamp replaced by an object",
       {"@timestamp", Value::MakeObject({{"a", 1}})},
       R"({"@level":"info","@message":"Hi","@timestamp":"{\"a\":1}"})"},
      {"@message replaced by NaN",
       {"@message", std::nan("")},
       R"({"@level":"info","@message":"NaN","@timestamp":"T"})"},
      {"@message replaced by an error",
       {"@message", errors::New("boom")},
       R"({"@level":"info","@message":"boom","@timestamp":"T"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sink for each case, so exactly one line is expected.
    Capture cap;
    cap.logger->Info("Hi", c.attributes);
    EXPECT_EQ(cap.Lines(), std::vector<std::string>{c.expected + "\n"});
  }
}

TEST(LoggerLine, TimestampIsLocalWithMicroseconds) {
  Capture cap;
  cap.logger->Info("Hi");
  ASSERT_EQ(cap.sink->Lines().size(), 1u);
  const std::string& line = cap.sink->Lines()[0];
  std::size_t start = line.find(kTimestampKey) + kTimestampKey.size();
  // Looks at the raw line, because Normalise would hide the timestamp. Either form passes, as the
  // zone of the machine running the test is not fixed here.
  EXPECT_TRUE(IsTimestamp(std::string_view(line).substr(start, line.find('"', start) - start))) << line;
}

TEST(LoggerLine, StringsAreEscapedHtmlSafe) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"<b>Tom & Jerry</b>", R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f\x01\x1f\x7f", R"("\n\r\t\b\f\u0001\u001f)"
                                 "\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8: a stray continuation, a cut sequence, an overlong form, a
      // surrogate and a code point above U+10FFFF.
      {"a\x80"
       "b",
       R"("a\ufffdb")"},
      {"x\xe2\x82", R"("x\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Capture cap;
    // The text goes in as message and as value, and the key has special characters too, so one
    // line covers the escaping in all three places.
    cap.logger->Info(c.text, "k<&>", c.text);
    ASSERT_EQ(cap.sink->Lines().size(), 1u);
    EXPECT_EQ(Normalise(cap.sink->Lines()[0]), R"({"@level":"info","@message":)" + c.json +
                                                   R"(,"@timestamp":"T","k\u003c\u0026\u003e":)" + c.json + "}\n");
  }
}

TEST(LoggerLine, ValueWithoutJsonFormGivesTheWarnLine) {
  const double inf = std::numeric_limits<double>::infinity();
  // One value without a JSON form is enough to lose the whole attribute list: in the third case
  // the valid "ok" disappears along with the infinity nested two levels down.
  const std::vector<Attributes> cases = {
      {"x", std::nan("")},
      {"x", -inf},
      {"ok", 1, "deep", Value::MakeList({Value::MakeObject({{"v", inf}})})},
      {"err", errors::Make<LoopingError>()},
  };
  for (const Attributes& attributes : cases) {
    Capture cap;
    cap.logger->Warn("Hi", attributes);
    Capture named(log::Level::Debug, "sqlutil");
    named.logger->Warn("Hi", attributes);
    EXPECT_EQ(cap.Lines(),
              std::vector<std::string>{R"({"@level":"warn","@message":"Hi","@timestamp":"T",)"
                                       R"("@warn":"logging contained values that don't serialize to json"})"
                                       "\n"});
    // The module is the logger's own and not an attribute of the call, so it survives in the
    // reduced line.
    EXPECT_EQ(named.Lines(),
              std::vector<std::string>{R"({"@level":"warn","@message":"Hi","@module":"sqlutil","@timestamp":"T",)"
                                       R"("@warn":"logging contained values that don't serialize to json"})"
                                       "\n"});
  }
}

TEST(LoggerLine, NamedLoggerWritesModule) {
  Capture cap(log::Level::Debug, "grpc");
  // An attribute named "@module" replaces the logger's name, so "grpc" does not appear.
  cap.logger->Error("Failed", "@module", "other", "a", 1);
  EXPECT_EQ(cap.Lines(), std::vector<std::string>{
                             R"({"@level":"error","@message":"Failed","@module":"other","@timestamp":"T","a":1})"
                             "\n"});
}

TEST(LoggerLevels, ThresholdDecidesWhatIsWritten) {
  struct Case {
    log::Level threshold;
    log::Level reported;
    std::string written;  // one letter per operation that wrote: d, i, w, e
  };
  // The level reported is not always the threshold given: None and Trace both report Debug, and
  // Off reports None.
  const std::vector<Case> cases = {
      {log::Level::None, log::Level::Debug, "diwe"},  {log::Level::Trace, log::Level::Debug, "diwe"},
      {log::Level::Debug, log::Level::Debug, "diwe"}, {log::Level::Info, log::Level::Info, "iwe"},
      {log::Level::Warn, log::Level::Warn, "we"},     {log::Level::Error, log::Level::Error, "e"},
      {log::Level::Off, log::Level::None, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LevelText(c.threshold));
    Capture cap(c.threshold);
    // Writing goes through a derived logger, which shows that With passes the threshold on.
    LoggerPtr derived = cap.logger->With({"k", "v"});
    EXPECT_EQ(cap.logger->Level(), c.reported);
    EXPECT_EQ(derived->Level(), c.reported);
    derived->Debug("d");
    derived->Info("i");
    derived->Warn("w");
    derived->Error("e");
    std::string written;
    for (const std::string& line : cap.sink->Lines()) {
      // The text searched for is 12 characters long, so this takes the first letter of the
      // message, which names the operation.
      written += line.substr(line.find("\"@message\":\"") + 12, 1);
    }
    EXPECT_EQ(written, c.written);
  }

  Capture trace(log::Level::Trace);
  trace.logger->Log(log::Level::Trace, "t", {});
  // Off is a threshold and not a level to write at: such a message is dropped even by a logger
  // that lets Trace through.
  trace.logger->Log(log::Level::Off, "never", {});
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{R"({"@level":"trace","@message":"t","@timestamp":"T"})"
                                                    "\n"});
}

TEST(LoggerLevels, DefaultLoggerWritesDebugButNotTrace) {
  auto sink = std::make_shared<MemorySink>();
  std::shared_ptr<Sink> previous = SetDefaultOutput(sink);
  DefaultLogger()->Debug("Seen", "n", 1);
  DefaultLogger()->Log(log::Level::Trace, "Unseen", {});
  EXPECT_EQ(DefaultLogger()->Level(), log::Level::Debug);
  // Puts the old output back before the assertion that could end the test early. The call returns
  // the output it replaces, which must be the sink set above.
  EXPECT_EQ(SetDefaultOutput(previous), sink);
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_EQ(Normalise(sink->Lines()[0]), R"({"@level":"debug","@message":"Seen","@timestamp":"T","n":1})"
                                         "\n");
}

// Counts how often it is turned into a log value.
struct Costly {
  // A pointer, so that copies of the argument count into the same variable and the const
  // conversion can still change it.
  int* conversions;
  operator Value() const {
    ++*conversions;
    return "costly";
  }
};

// Arguments may be expensive to convert, so the level has to be checked before they become Values.
// With the threshold at Warn, the Debug and Info calls leave the count at 0 and the Warn call
// raises it to 1.
TEST(LoggerLevels, DisabledLevelConvertsNothing) {
  int conversions = 0;
  Capture cap(log::Level::Warn);
  cap.logger->Debug("d", "v", Costly{&conversions});
  cap.logger->Info("i", "v", Costly{&conversions});
  EXPECT_EQ(conversions, 0);
  cap.logger->Warn("w", "v", Costly{&conversions});
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(cap.Lines(), std::vector<std::string>{R"({"@level":"warn","@message":"w","@timestamp":"T","v":"costly"})"
                                                  "\n"});
}

TEST(LoggerWith, DerivedAttributesMergeAndReplace) {
  Capture cap;
  LoggerPtr first = cap.logger->With({"b", 1});
  LoggerPtr second = first->With({"a", 2, "b", 3});
  // The derived logger writes before its parent, so a With that changed the parent's attributes
  // would show in the second line.
  second->Info("Hi");
  first->Info("Hi");
  second->Info("Hi", "b", 4, "c", 5);  // the call's attributes come last and win
  cap.logger->Info("Hi");
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{
                             std::string(kHead) + R"(,"a":2,"b":3})"
                                                  "\n",
                             std::string(kHead) + R"(,"b":1})"
                                                  "\n",
                             std::string(kHead) + R"(,"a":2,"b":4,"c":5})"
                                                  "\n",
                             std::string(kHead) + "}\n",
                         }));
}

TEST(LoggerWith, OddListKeepsItsLastValueApart) {
  Capture cap;
  // The list has five entries. If "stray" stayed in place, pairs added later would shift: "stray"
  // would become the key of "m", and 3 would be left over. It therefore has to stay behind the
  // pairs.
  LoggerPtr odd = cap.logger->With({"z", 1, "a", 2, "stray"});
  odd->Info("Hi");
  // The call's own lone value follows the logger's pair and is written in its place.
  odd->Info("Hi", "later");
  // A further With replaces the earlier one's stray value only if it has one itself.
  odd->With({"m", 3})->Info("Hi");
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{
                             std::string(kHead) + R"(,"EXTRA_VALUE_AT_END":"stray","a":2,"z":1})"
                                                  "\n",
                             std::string(kHead) + R"(,"EXTRA_VALUE_AT_END":"later","a":2,"z":1})"
                                                  "\n",
                             std::string(kHead) + R"(,"EXTRA_VALUE_AT_END":"stray","a":2,"m":3,"z":1})"
                                                  "\n",
                         }));
}

TEST(LoggerFromContext, CarriesTheCallsContextualAttributes) {
  Capture cap;
  Context root;
  Context call = WithContextualAttributes(root, {"pluginId", "vontra-meridaldb-datasource"});
  // The chain now holds pluginId twice. Both entries reach the logger, and the later one is
  // written.
  call = WithContextualAttributes(call, {"endpoint", "queryData", "pluginId", "later"});

  cap.logger->FromContext(root)->Info("Hi");
  // Attributes from With, from the context and from the call itself end up in one sorted object.
  cap.logger->With({"dsName", "db"})->FromContext(call)->Info("Hi", "status", "ok");
  EXPECT_EQ(cap.Lines(),
            (std::vector<std::string>{
                std::string(kHead) + "}\n",
                std::string(kHead) + R"(,"dsName":"db","endpoint":"queryData","pluginId":"later","status":"ok"})"
                                     "\n",
            }));

  auto sink = std::make_shared<MemorySink>();
  std::shared_ptr<Sink> previous = SetDefaultOutput(sink);
  // The free function starts from the default logger, hence the swapped output.
  FromContext(call)->Info("Hi");
  SetDefaultOutput(previous);
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_EQ(Normalise(sink->Lines()[0]), std::string(kHead) + R"(,"endpoint":"queryData","pluginId":"later"})"
                                                              "\n");
}

TEST(LoggerFromContext, OutlivesItsContextAndDerivesFurther) {
  Capture cap;
  LoggerPtr taken;
  {
    Context call = WithContextualAttributes(Context(), {"pluginId", "p", "endpoint", "queryData", "stray"});
    // Attributes come from two places, the With list and the call's context, and both must still
    // be there after the block ends.
    taken = cap.logger->With({"dsName", "db"})->FromContext(call);
  }
  // The call's list is held by the logger, not by the context that is gone.
  taken->Info("Hi");
  // A further With folds the call's list in: its keys can be replaced, its stray value kept.
  taken->With({"pluginId", "q"})->Info("Hi");
  EXPECT_EQ(
      cap.Lines(),
      (std::vector<std::string>{
          std::string(kHead) + R"(,"EXTRA_VALUE_AT_END":"stray","dsName":"db","endpoint":"queryData","pluginId":"p"})"
                               "\n",
          std::string(kHead) + R"(,"EXTRA_VALUE_AT_END":"stray","dsName":"db","endpoint":"queryData","pluginId":"q"})"
                               "\n",
      }));
}

TEST(LoggerConcurrency, LinesFromManyThreadsNeverInterleave) {
  // MemorySink has no lock of its own: only the shared output lock keeps it whole.
  Capture cap;
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads write through loggers of their own and odd ones share the root logger, so the
      // lock has to be common to loggers derived from one another.
      LoggerPtr mine = t % 2 == 0 ? cap.logger->With({"thread", t}) : cap.logger;
      for (int i = 0; i < kLines; ++i) mine->Info("Line", "i", i, "pad", std::string(200, 'x'));
    });
  }
  // The sink may be read only after the joins, since reading it takes no lock.
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(cap.sink->Lines().size(), static_cast<std::size_t>(kThreads * kLines));
  std::map<int, int> per_thread;
  for (const std::string& line : cap.Lines()) {
    ASSERT_TRUE(line.starts_with(R"({"@level":"info","@message":"Line","@timestamp":"T","i":)")) << line;
    ASSERT_NE(line.find(R"(,"pad":")" + std::string(200, 'x') + "\""), std::string::npos) << line;
    ASSERT_TRUE(line.ends_with("}\n")) << line;
    std::size_t thread = line.find(R"("thread":)");
    // The key with its quotes and colon is 9 characters long, and stoi stops at the closing brace.
    // Lines of the root logger have no thread and are counted under -1: four odd threads with 400
    // lines each make 1600.
    ++per_thread[thread == std::string::npos ? -1 : std::stoi(line.substr(thread + 9))];
  }
  EXPECT_EQ(per_thread, (std::map<int, int>{{-1, 4 * kLines}, {0, kLines}, {2, kLines}, {4, kLines}, {6, kLines}}));
}

}  // namespace
}  // namespace vontra::sdk::backend::log
