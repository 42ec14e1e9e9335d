/*
 * Turns an argument list into a CommandLine: launch settings for the plugin and an ordered list of
 * steps. ParseCommandLine walks the arguments once from left to right and keeps the data source,
 * query, output and repetition settings in local variables. At a step word it copies their present
 * values into the new step, so those options affect only later steps. Integer, NameValue,
 * ParseDuration and ParseTimeArg check the values, and the first error ends the parse. The current
 * time and the environment lookup come in as parameters.
 */
#include "tools/host_simulator/command_line.h"

#include <charconv>
#include <ctime>
#include <utility>

#include "sdk/errors/error.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;

namespace {

// The defaults quoted here for --rows, --format, --from and --to are set separately, at the top of
// ParseCommandLine, so a change there must be made in this text too.
constexpr std::string_view kUsage =
    R"(usage: vontra-host-simulator --plugin PATH [options] STEP...

Starts the plugin as the host does, runs the steps in order over its socket, prints what comes
back, and shuts the plugin down.

Launch options:
  --plugin PATH            the plugin executable
  --mtls                   automatic mutual TLS between host and plugin
  --multiplex              connection multiplexing: every gRPC connection is a stream of one yamux
                           session over the plugin's socket (PLUGIN_MULTIPLEX_GRPC=true)
  --env NAME=VALUE         one more environment variable for the plugin (repeatable); the host's
                           own variables are set by the options above, not here
  --log-level LEVEL        show the plugin's log lines from LEVEL up: trace, debug, info (default),
                           warn, error or off

Data source (applies to the steps after it):
  --datasource JSON        the data source's settings JSON
  --secret NAME=VALUE      a decrypted secret (repeatable)
  --secret-env NAME=VAR    a decrypted secret read from the environment variable VAR
  --ds-id N, --ds-uid UID, --ds-name NAME, --ds-updated MS
                           the data source's numeric ID, UID, name and last-update time (default 0)
  Changed settings or secrets of the same data source are saved settings, as in the host: the
  next step sends them with a last-update time 1 ms after the previous step's (so the plugin makes
  a new instance), unless --ds-updated follows the change.

Queries (apply to the query steps after them):
  --from TIME, --to TIME   the time range: RFC 3339 (2024-03-01T12:00:00Z), milliseconds since the
                           epoch, now, or now-N with s, m, h or d (default now-1h to now)
  --interval-ms N          the interval between points
  --max-data-points N
  --format json|arrow      the frame format asked for (default json)
  --rows N                 rows shown per frame (default 12, -1 for all); 0 shows counts only: the
                           rows of each frame and the gateway pages they took at the data source's
                           pageSize
  --metric PREFIX          the metrics step shows only series whose names start with PREFIX
                           (repeatable; without one it shows the whole exposition)

Repetition (applies to the next step only), for a steady load while profiling:
  --repeat N               run the step N times
  --for DURATION           run the step again and again for DURATION (500ms, 15s, 2m, 1h); with
                           --repeat, whichever ends first
  With either, the first answer is shown, then how many runs failed and their latencies; Ctrl-C
  ends the runs early.

Steps:
  title TEXT               prints TEXT as a heading
  ping                     the plugin's gRPC health service ("plugin")
  health                   CheckHealth of the data source
  metrics                  CollectMetrics
  query REFID=JSON...      one QueryData call with a query per REFID=JSON argument

The plugin's handshake line decides how the host connects: a Unix socket, or, when a copy of the
plugin finds a standalone server (started with -standalone) and points at it, that server's TCP
address without TLS. Such a copy is ended when the steps are done; the standalone server goes on.
)";

// These words start a step and also end the argument list of a query step before them.
// ParseCommandLine treats a step word without a branch of its own as a query, so a word added here
// needs a branch there.
bool IsStepWord(std::string_view arg) {
  return arg == "title" || arg == "ping" || arg == "health" || arg == "metrics" || arg == "query";
}

// ParseCommandLine fetches the value before it looks at which option it has. An option missing
// from this list would see an empty value, and its real value would then be parsed as an argument
// of its own.
bool TakesValue(std::string_view arg) {
  for (std::string_view name :
       {"--plugin", "--env",     "--log-level",  "--datasource", "--secret", "--secret-env",  "--ds-id",
        "--ds-uid", "--ds-name", "--ds-updated", "--from",       "--to",     "--interval-ms", "--max-data-points",
        "--format", "--rows",    "--metric",     "--repeat",     "--for",    "title"}) {
    if (arg == name) return true;
  }
  return false;
}

// The whole text must be one decimal number: from_chars stops at the first character it can't use,
// so the end check refuses "12ms", and a number too big for 64 bits is reported in `ec`. A minus
// sign is accepted; a plus sign or leading space is not.
errors::Result<std::int64_t> Integer(std::string_view text, std::string_view what) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return errors::Errorf("{}: {:?} is not an integer", what, std::string(text));
  }
  return value;
}

// Variables the host sets itself; given through --env they would be overridden or dropped.
errors::Error CheckNotHostVariable(const std::string& name) {
  if (name == "PLUGIN_MULTIPLEX_GRPC")
    return errors::New("--env: PLUGIN_MULTIPLEX_GRPC is the host's; use --multiplex");
  if (name == "PLUGIN_CLIENT_CERT") return errors::New("--env: PLUGIN_CLIENT_CERT is the host's; use --mtls");
  for (std::string_view own : {"vontra_plugin_type", "PLUGIN_PROTOCOL_VERSIONS", "PLUGIN_UNIX_SOCKET_DIR",
                               "PLUGIN_MIN_PORT", "PLUGIN_MAX_PORT"}) {
    if (name == own) return errors::Errorf("--env: {} is set by the host itself", name);
  }
  return {};
}

// Splits at the first equals sign, so A=x=y gives the name A and the value x=y, and a query's JSON
// may contain the sign. The value may be empty, the name may not.
errors::Result<std::pair<std::string, std::string>> NameValue(std::string_view text, std::string_view what) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return errors::Errorf("{}: expected NAME=VALUE, got {:?}", what, std::string(text));
  }
  return std::pair{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

// Fixed-width digits at text[pos, pos + n).
bool Digits(std::string_view text, std::size_t pos, std::size_t n, int* out) {
  // A text that is too short gives false before anything is indexed; *out is set only on success.
  if (pos + n > text.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = v;
  return true;
}

std::optional<std::int64_t> ParseRfc3339(std::string_view t) {
  int year, month, day, hour, minute, second;
  // The size test must stand before the first t[...], as the separators are indexed directly. 19
  // is the length of 2024-03-01T12:00:00, the part before any fraction and zone.
  if (!Digits(t, 0, 4, &year) || t.size() < 19 || t[4] != '-' || !Digits(t, 5, 2, &month) || t[7] != '-' ||
      !Digits(t, 8, 2, &day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !Digits(t, 11, 2, &hour) ||
      t[13] != ':' || !Digits(t, 14, 2, &minute) || t[16] != ':' || !Digits(t, 17, 2, &second)) {
    return std::nullopt;
  }
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    // The scale falls by ten per digit: .25 adds 2 * 100 + 5 * 10 = 250 ms. After three digits it
    // is 0, so finer digits are read but add nothing.
    int scale = 100;
    const std::size_t start = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      millis += (t[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset_s = 0;
  const std::string_view zone = t.substr(pos);
  // The rest must be exactly Z or an offset such as +02:00; a missing zone or trailing text is
  // refused. The offset says how far local time is ahead of UTC, so it is subtracted below:
  // 14:00:00+02:00 has offset_s 7200 and gives 12:00:00Z.
  if (zone != "Z" && zone != "z") {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, &oh) || zone[3] != ':' ||
        !Digits(zone, 4, 2, &om)) {
      return std::nullopt;
    }
    offset_s = (zone[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the machine's own time zone.
  const std::time_t utc = ::timegm(&tm);
  return (static_cast<std::int64_t>(utc) - offset_s) * 1000 + millis;
}

}  // namespace

std::string_view Usage() { return kUsage; }

// find_first_not_of gives 0 when the count is missing and npos when the unit is, and both end in
// the error. An unknown unit gets scale 0, which is tested before the division. "15s" gives 15 *
// 1000 = 15000 ms; "24h" just passes, as 86'400'000 / 3'600'000 = 24, and "25h" is refused.
errors::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  const auto digits = text.find_first_not_of("0123456789");
  if (digits != 0 && digits != std::string_view::npos) {
    const std::string_view unit = text.substr(digits);
    const std::int64_t scale = unit == "ms"  ? 1
                               : unit == "s" ? 1000
                               : unit == "m" ? 60'000
                               : unit == "h" ? 3'600'000
                                             : 0;
    auto n = Integer(text.substr(0, digits), "duration");
    // A day of milliseconds bounds what a run may ask for, and keeps the product in range.
    if (scale != 0 && n.ok() && *n <= 86'400'000 / scale) return std::chrono::milliseconds(*n * scale);
  }
  return errors::Errorf("{:?} is not a duration (a count and ms, s, m or h, at most a day)", std::string(text));
}

// Plain digits are milliseconds, so "2024" means 2024 ms after the epoch, not a year. For "now-1h"
// the count is substr(4, 6 - 5) = "1" and the result is now_ms - 3'600'000. A bad unit or count
// after "now-" goes straight to the error at the end, without a try as RFC 3339.
errors::Result<std::int64_t> ParseTimeArg(std::string_view text, std::int64_t now_ms) {
  if (text == "now") return now_ms;
  if (text.substr(0, 4) == "now-" && text.size() > 5) {
    const char unit = text.back();
    std::int64_t scale = unit == 's'   ? 1000
                         : unit == 'm' ? 60'000
                         : unit == 'h' ? 3'600'000
                         : unit == 'd' ? 86'400'000
                                       : 0;
    auto n = Integer(text.substr(4, text.size() - 5), "time");
    if (scale != 0 && n.ok() && *n >= 0) return now_ms - *n * scale;
  } else if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    return Integer(text, "time");
  } else if (auto ms = ParseRfc3339(text)) {
    return *ms;
  }
  return errors::Errorf("{:?} is not a time (RFC 3339, milliseconds since the epoch, now or now-1h)",
                        std::string(text));
}

errors::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::int64_t now_ms,
                                             std::optional<std::string> (*getenv)(const std::string&)) {
  CommandLine cl;
  DataSourceConfig ds;
  QuerySpec query_defaults;
  // Relative times all count from the one now_ms, so the default range is exactly an hour long.
  query_defaults.from_ms = now_ms - 3'600'000;
  query_defaults.to_ms = now_ms;
  pluginv2::DataFrameFormat format = pluginv2::JSON;
  std::int64_t rows = 12;
  std::vector<std::string> metric_prefixes;
  std::int64_t repeat = 0;
  std::optional<std::chrono::milliseconds> run_for;
  // What the previous health or query step sent, and whether --ds-updated came since.
  std::optional<DataSourceConfig> sent;
  bool updated_given = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string v;
    if (TakesValue(arg)) {
      if (i + 1 >= args.size()) return errors::Errorf("{} needs a value", arg);
      // The next argument is taken whatever it looks like, which lets --rows -1 work. Moving `i`
      // on keeps the loop from parsing it again.
      v = args[++i];
    }
    if (arg == "--plugin") {
      cl.plugin = v;
    } else if (arg == "--mtls") {
      cl.mtls = true;
    } else if (arg == "--multiplex") {
      cl.multiplex = true;
    } else if (arg == "--env") {
      auto kv = NameValue(v, "--env");
      if (!kv.ok()) return kv.error();
      if (auto err = CheckNotHostVariable(kv->first)) return err;
      cl.env.push_back(*kv);
    } else if (arg == "--log-level") {
      auto level = ParseLogLevel(v);
      if (!level) return errors::Errorf("--log-level: unknown level {:?}", v);
      cl.log_level = *level;
    } else if (arg == "--datasource") {
      // Replaces the settings only: the ID, UID, name and secrets given so far stay in force.
      ds.json_data = v;
    } else if (arg == "--secret") {
      auto kv = NameValue(v, "--secret");
      if (!kv.ok()) return kv.error();
      ds.secrets[kv->first] = kv->second;
    } else if (arg == "--secret-env") {
      auto kv = NameValue(v, "--secret-env");
      if (!kv.ok()) return kv.error();
      // With this option only the variable's name stands among the arguments. An unset variable is
      // an error rather than an empty secret.
      auto secret = getenv(kv->second);
      if (!secret) return errors::Errorf("--secret-env: the environment variable {} is not set", kv->second);
      ds.secrets[kv->first] = *secret;
    } else if (arg == "--ds-id" || arg == "--ds-updated" || arg == "--interval-ms" || arg == "--max-data-points" ||
               arg == "--rows" || arg == "--repeat") {
      auto n = Integer(v, arg);
      if (!n.ok()) return n.error();
      if (arg == "--ds-id") ds.id = *n;
      if (arg == "--ds-updated") {
        ds.updated_ms = *n;
        updated_given = true;
      }
      if (arg == "--repeat") {
        // Counts below 1 are refused, which leaves 0 free to mean that no --repeat is waiting for
        // a step.
        if (*n < 1) return errors::Errorf("--repeat: {} is not a positive count", *n);
        repeat = *n;
      }
      if (arg == "--interval-ms") query_defaults.interval_ms = *n;
      if (arg == "--max-data-points") query_defaults.max_data_points = *n;
      if (arg == "--rows") rows = *n;
    } else if (arg == "--ds-uid") {
      ds.uid = v;
    } else if (arg == "--ds-name") {
      ds.name = v;
    } else if (arg == "--from" || arg == "--to") {
      auto t = ParseTimeArg(v, now_ms);
      if (!t.ok()) return errors::Wrapf(t.error(), "{}: {}", arg, t.error());
      (arg == "--from" ? query_defaults.from_ms : query_defaults.to_ms) = *t;
    } else if (arg == "--format") {
      if (v == "json") {
        format = pluginv2::JSON;
      } else if (v == "arrow") {
        format = pluginv2::ARROW;
      } else {
        return errors::Errorf("--format: expected json or arrow, got {:?}", v);
      }
    } else if (arg == "--metric") {
      // Prefixes add up and no step clears them, so a later metrics step also gets those given
      // before an earlier one.
      metric_prefixes.push_back(v);
    } else if (arg == "--for") {
      auto d = ParseDuration(v);
      if (!d.ok()) return errors::Wrapf(d.error(), "--for: {}", d.error());
      run_for = *d;
    } else if (IsStepWord(arg)) {
      Step step;
      if (arg == "health" || arg == "query") {
        // Compares with the last health or query step before `sent` is replaced. If health went
        // out with updated_ms 0 and --secret then changes a value, the next query has the same ID
        // and UID but other secrets, so it gets 0 + 1 = 1; a further change gives 2. Another ID or
        // UID means another data source, whose time is left as it is.
        const bool same = sent && sent->id == ds.id && sent->uid == ds.uid;
        if (same && !updated_given && (sent->json_data != ds.json_data || sent->secrets != ds.secrets)) {
          ds.updated_ms = sent->updated_ms + 1;
        }
        sent = ds;
        updated_given = false;
      }
      step.datasource = ds;
      step.format = format;
      step.rows = rows;
      // Taking the values out resets them, so a repetition covers this step alone.
      step.repeat = std::exchange(repeat, 0);
      step.run_for = std::exchange(run_for, std::nullopt);
      if (arg == "title") {
        step.kind = StepKind::kTitle;
        step.title = v;
      } else if (arg == "ping") {
        step.kind = StepKind::kPing;
      } else if (arg == "health") {
        step.kind = StepKind::kHealth;
      } else if (arg == "metrics") {
        step.kind = StepKind::kMetrics;
        step.metric_prefixes = metric_prefixes;
      } else {
        step.kind = StepKind::kQuery;
        // Takes arguments up to the next step word, the next one that starts with -- or the end.
        // Each query copies the defaults as they stand now, so a --from further on doesn't reach
        // it.
        while (i + 1 < args.size() && !IsStepWord(args[i + 1]) && args[i + 1].rfind("--", 0) != 0) {
          auto kv = NameValue(args[++i], "query");
          if (!kv.ok()) return kv.error();
          QuerySpec q = query_defaults;
          q.ref_id = kv->first;
          q.json = kv->second;
          step.queries.push_back(std::move(q));
        }
        if (step.queries.empty()) return errors::New("query needs at least one REFID=JSON argument");
      }
      cl.steps.push_back(std::move(step));
    } else {
      return errors::Errorf("unknown argument {:?}", arg);
    }
  }
  // A value still set here was taken by no step.
  if (repeat != 0 || run_for) return errors::New("--repeat and --for need a step after them");
  // --plugin may stand anywhere, even after the steps, so only the end of the list shows that it
  // is missing.
  if (cl.plugin.empty()) return errors::New("--plugin is required");
  if (cl.steps.empty()) return errors::New("no steps given");
  return cl;
}

}  // namespace vontra::tools::host_simulator
