// Trace and span IDs from one generator per thread, so that any thread may draw IDs without a
// lock; the generators are seeded from a key that the operating system's random source gives once.
#pragma once

#include <array>
#include <cstdint>

namespace vontra::sdk::backend::tracing {

// Never all zeros.
std::array<uint8_t, 16> NewTraceID();
std::array<uint8_t, 8> NewSpanID();

}  // namespace vontra::sdk::backend::tracing
