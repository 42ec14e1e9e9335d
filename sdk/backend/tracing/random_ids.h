// Trace and span IDs from a generator seeded by the operating system's random source, one
// generator per thread, so that any thread may draw IDs without a lock.
#pragma once

#include <array>
#include <cstdint>

namespace vontra::sdk::backend::tracing {

// Never all zeros.
std::array<uint8_t, 16> NewTraceID();
std::array<uint8_t, 8> NewSpanID();

}  // namespace vontra::sdk::backend::tracing
