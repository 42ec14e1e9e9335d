// The Prometheus text exposition format, version 0.0.4. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "sdk/metrics/metric_family.h"

namespace vontra::sdk::metrics {

// The content type of an exposition written by EncodeText.
inline constexpr const char* kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Appends one family: HELP, TYPE and one line per series (histograms as cumulative buckets, sum
// and count). A family without series writes nothing.
void EncodeFamily(const MetricFamily& family, std::string& out);
std::string EncodeText(const std::vector<MetricFamily>& families);

// A sample value in the form Prometheus clients write: shortest round-trip digits, exponent form
// below 1e-4 and from 1e6 on, "+Inf", "-Inf", "NaN".
std::string FormatValue(double value);

}  // namespace vontra::sdk::metrics
