/*
 * Raises a counter atomically; a negative amount throws first and leaves the value unchanged.
 */
#include "sdk/metrics/counter.h"

#include <stdexcept>

namespace vontra::sdk::metrics {

void Counter::Add(double amount) {
  if (amount < 0) throw std::invalid_argument("counter cannot decrease in value");
  value_.fetch_add(amount, std::memory_order_relaxed);
}

}  // namespace vontra::sdk::metrics
