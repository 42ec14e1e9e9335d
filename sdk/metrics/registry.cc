/*
 * Keeps the registered collectors with the names they claim, and merges their output into one list
 * sorted by name. Register and Gather share a mutex, but Gather holds it only while copying the
 * collector list, so slow collecting does not hold up registration. The default registry is built
 * on first use, with the process collector already in it.
 */
#include "sdk/metrics/registry.h"

#include <algorithm>

#include "sdk/metrics/process_collector.h"

namespace vontra::sdk::metrics {

// Empty parts leave no stray underscore: "app", "" and "hits" give "app_hits".
std::string Opts::FullName() const {
  std::string name;
  for (const std::string* part : {&Namespace, &Subsystem, &Name}) {
    if (part->empty()) continue;
    if (!name.empty()) name += '_';
    name += *part;
  }
  return name;
}

errors::Error Registry::Register(std::shared_ptr<const Collector> collector) {
  std::lock_guard lock(mu_);
  std::vector<std::string> names = collector->Names();
  // All names are checked before anything is stored, so a refused collector leaves the registry
  // unchanged.
  for (const std::string& name : names) {
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
      return errors::Errorf("duplicate metrics collector registration attempted: {}", name);
    }
  }
  names_.insert(names_.end(), names.begin(), names.end());
  collectors_.push_back(std::move(collector));
  return errors::Error();
}

errors::Result<std::vector<MetricFamily>> Registry::Gather() const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  std::vector<MetricFamily> families;
  for (const auto& c : collectors) c->Collect(families);
  std::sort(families.begin(), families.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });
  // Sorting put equal names side by side, so comparing neighbours finds any repeat.
  for (size_t i = 1; i < families.size(); ++i) {
    if (families[i].name == families[i - 1].name) {
      return errors::Errorf("collected metric family {} was collected twice", families[i].name);
    }
  }
  return families;
}

Registry& DefaultRegistry() {
  static Registry* registry = [] {
    auto* r = new Registry();  // lives for the whole process; collectors may be used at exit
    (void)r->Register(std::make_shared<ProcessCollector>());
    return r;
  }();
  return *registry;
}

}  // namespace vontra::sdk::metrics
