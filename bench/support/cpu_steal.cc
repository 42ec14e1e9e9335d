/*
 * Samples the summary line of /proc/stat at construction and again on each request, and divides
 * the growth in stolen time by the growth in total time. If either sample is missing there is no
 * share, and the printed line is empty.
 */
#include "bench/support/cpu_steal.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace vontra::bench {

StealMeter::StealMeter() : start_(Read()) {}

std::optional<StealMeter::Sample> StealMeter::Read() {
  std::ifstream in("/proc/stat");
  std::string line;
  if (!std::getline(in, line) || line.rfind("cpu ", 0) != 0) return std::nullopt;
  // cpu user nice system idle iowait irq softirq steal guest guest_nice: guest time is already
  // inside user and nice.
  std::istringstream fields(line.substr(4));
  Sample s;
  uint64_t v = 0;
  // Steal is the eighth field, index 7. A line with fewer fields leaves the stream failed, which
  // the check below turns into no sample.
  for (int i = 0; i < 8 && fields >> v; ++i) {
    s.total += v;
    if (i == 7) s.steal = v;
  }
  if (!fields) return std::nullopt;
  return s;
}

std::optional<double> StealMeter::StolenShare() const {
  auto now = Read();
  // Equal totals would divide by zero. With steal up 30 and the total up 400 the share is 0.075,
  // printed as 7.5% with the warning.
  if (!start_ || !now || now->total <= start_->total) return std::nullopt;
  return static_cast<double>(now->steal - start_->steal) / static_cast<double>(now->total - start_->total);
}

std::string StealMeter::Line() const {
  auto share = StolenShare();
  if (!share) return {};
  return fmt::format("CPU time stolen by the hypervisor during the run: {:.1f}%{}", *share * 100,
                     *share > 0.05 ? " (the machine is shared and busy: timings swing widely)" : "");
}

}  // namespace vontra::bench
