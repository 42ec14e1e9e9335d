/*
 * Parses the text files under the proc root at each gather and turns them into metric families
 * with one unlabelled series each. Collect fills a set of optionals through the small parsing
 * helpers, then Add appends a family for each optional that holds a value, so an unreadable file
 * costs only the metrics that depend on it. Nothing is kept between gathers except the root path.
 */
#include "sdk/metrics/process_collector.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace vontra::sdk::metrics {
namespace {

// A double cannot hold 2^64-1 exactly; the literal rounds to 2^64.
constexpr double kUnlimited = 18446744073709551615.0;  // 2^64-1, how "unlimited" is exposed

// The number at the start of `text`, after any blanks; what follows it is not read.
std::optional<double> LeadingNumber(std::string_view text) {
  // from_chars does not skip blanks itself. It stops at the first character that is not part of
  // the number, so " 12 kB" gives 12.
  const size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // Files in /proc report a size of zero, so the text is read to the end of the stream rather than
  // by size.
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fields 3 and on of /proc/<pid>/stat: the command name may hold spaces and parentheses, so split
// after the last ')'.
std::vector<std::string> StatFields(const std::string& stat) {
  std::vector<std::string> fields;
  // "7 (a) b) S 1" yields the fields "S" and "1"; the first ')' would leave a piece of the name in
  // front.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

// The soft limit of a row of /proc/<pid>/limits.
std::optional<double> SoftLimit(const std::string& limits, const std::string& row) {
  size_t at = limits.find(row);
  if (at == std::string::npos) return std::nullopt;
  // The soft limit is the first word after the row's name, ahead of the hard limit.
  std::istringstream in(limits.substr(at + row.size()));
  std::string soft;
  if (!(in >> soft)) return std::nullopt;
  if (soft == "unlimited") return kUnlimited;
  return LeadingNumber(soft);
}

// A column of the "IpExt:" header/value line pair of net/netstat.
std::optional<double> IpExtColumn(const std::string& netstat, const std::string& column) {
  std::istringstream in(netstat);
  std::string header, values;
  while (std::getline(in, header)) {
    if (header.rfind("IpExt:", 0) != 0) continue;
    if (!std::getline(in, values)) return std::nullopt;
    std::istringstream hs(header), vs(values);
    std::string h, v;
    // Names and values pair up by position, and the "IpExt:" prefix opens both lines, so it pairs
    // with itself and shifts nothing.
    while (hs >> h && vs >> v) {
      if (h == column) return LeadingNumber(v);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void Add(std::vector<MetricFamily>& out, const char* name, const char* help, MetricType type,
         std::optional<double> value) {
  if (!value) return;
  Series s;
  s.value = *value;
  out.push_back(MetricFamily{name, help, type, {}, {std::move(s)}});
}

}  // namespace

ProcessCollector::ProcessCollector(std::string proc_root) : root_(std::move(proc_root)) {}

// Keep this list in step with the names passed to Add in Collect: registration checks clashes
// against it. A name stays listed even when its value cannot be read.
std::vector<std::string> ProcessCollector::Names() const {
  return {"process_cpu_seconds_total",
          "process_open_fds",
          "process_max_fds",
          "process_virtual_memory_bytes",
          "process_virtual_memory_max_bytes",
          "process_resident_memory_bytes",
          "process_start_time_seconds",
          "process_network_receive_bytes_total",
          "process_network_transmit_bytes_total"};
}

void ProcessCollector::Collect(std::vector<MetricFamily>& out) const {
  // The kernel gives CPU and start times in clock ticks and resident size in pages; these factors
  // convert them to seconds and bytes.
  const double ticks = double(sysconf(_SC_CLK_TCK));
  const double page = double(sysconf(_SC_PAGESIZE));
  const std::string self = root_ + "/self";

  std::optional<double> cpu, vsize, rss, start;
  if (auto stat = ReadFile(self + "/stat")) {
    auto f = StatFields(*stat);  // f[0] is field 3 (state)
    // A malformed stat line leaves these metrics out.
    std::optional<double> utime, stime, vsize_bytes, rss_pages;
    // f[i] is field i + 3, so f[11] is field 14, and f[21], the highest index read, needs 22
    // entries.
    if (f.size() >= 22) {
      utime = LeadingNumber(f[11]);
      stime = LeadingNumber(f[12]);
      vsize_bytes = LeadingNumber(f[20]);
      rss_pages = LeadingNumber(f[21]);
    }
    if (utime && stime && vsize_bytes && rss_pages) {
      // With 100 ticks a second, 250 user and 50 system ticks make 3 seconds.
      cpu = (*utime + *stime) / ticks;
      vsize = *vsize_bytes;
      rss = *rss_pages * page;
      auto boot = ReadFile(root_ + "/stat");
      const size_t at = boot ? boot->find("btime ") : std::string::npos;
      if (at != std::string::npos) {
        auto btime = LeadingNumber(std::string_view(*boot).substr(at + 6));
        auto starttime = LeadingNumber(f[19]);
        // btime is the boot time in epoch seconds and starttime counts ticks since boot: 1000 and
        // 500 ticks at 100 a second give 1005.
        if (btime && starttime) start = *btime + *starttime / ticks;
      }
    }
  }
  std::optional<double> open_fds;
  std::error_code ec;
  size_t n = 0;
  // The error_code overloads report failure without throwing. An error midway ends the loop with
  // ec set, and the partial count is then dropped.
  for (auto it = std::filesystem::directory_iterator(self + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  if (!ec) open_fds = double(n);
  std::optional<double> max_fds, max_vm;
  if (auto limits = ReadFile(self + "/limits")) {
    max_fds = SoftLimit(*limits, "Max open files");
    max_vm = SoftLimit(*limits, "Max address space");
  }
  std::optional<double> rx, tx;
  if (auto netstat = ReadFile(self + "/net/netstat")) {
    // Once the file is readable, a missing column counts as 0; only an unreadable file leaves both
    // metrics out.
    rx = IpExtColumn(*netstat, "InOctets").value_or(0);
    tx = IpExtColumn(*netstat, "OutOctets").value_or(0);
  }

  using enum MetricType;
  Add(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", kCounter, cpu);
  Add(out, "process_open_fds", "Number of open file descriptors.", kGauge, open_fds);
  Add(out, "process_max_fds", "Maximum number of open file descriptors.", kGauge, max_fds);
  Add(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", kGauge, vsize);
  Add(out, "process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.", kGauge, max_vm);
  Add(out, "process_resident_memory_bytes", "Resident memory size in bytes.", kGauge, rss);
  Add(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.", kGauge, start);
  Add(out, "process_network_receive_bytes_total", "Number of bytes received by the process over the network.", kCounter,
      rx);
  Add(out, "process_network_transmit_bytes_total", "Number of bytes sent by the process over the network.", kCounter,
      tx);
}

}  // namespace vontra::sdk::metrics
