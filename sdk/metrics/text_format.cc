/*
 * Writes metric families as Prometheus text. EncodeText appends the families one after another to
 * a single string; EncodeFamily writes the two header lines and then passes each series to
 * AppendSample, which formats the labels and the number. Nothing is sorted here, so the output
 * keeps the order of the input.
 */
#include "sdk/metrics/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vontra::sdk::metrics {
namespace {

// Quotes are escaped only for label values, which stand between quotes themselves; help text runs
// to the end of its line, so there only backslashes and newlines matter.
void AppendEscaped(std::string& out, const std::string& text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// `le` is the bucket bound, written after the series' own labels, or null for a plain sample. With
// neither labels nor a bound the braces are left out.
void AppendSample(std::string& out, const std::string& name, const Series& s, const char* le, double value) {
  out += name;
  if (!s.labels.empty() || le != nullptr) {
    out += '{';
    bool first = true;
    for (const auto& [label, v] : s.labels) {
      if (!first) out += ',';
      first = false;
      out += label;
      out += "=\"";
      AppendEscaped(out, v, true);
      out += '"';
    }
    if (le != nullptr) {
      if (!first) out += ',';
      out += "le=\"";
      out += le;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += FormatValue(value);
  out += '\n';
}

const char* TypeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kGauge:
      return "gauge";
    case MetricType::kHistogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Also catches negative zero, which to_chars would write as "-0".
  if (value == 0) return "0";
  char buf[64];
  // Shortest digits in exponent form tell the decimal exponent of the leading digit.
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  size_t e = text.find('e');
  // For 1234.5 the text is "1.2345e+03", and atoi reads "+03" as 3.
  int exponent = std::atoi(text.c_str() + e + 1);
  // 1000000 has exponent 6 and becomes "1e+06"; 123456 has exponent 5 and stays "123456". The
  // exponent is padded to two digits.
  if (exponent < -4 || exponent >= 6) {
    std::string mantissa = text.substr(0, e);
    std::string exp_digits = std::to_string(std::abs(exponent));
    if (exp_digits.size() < 2) exp_digits = "0" + exp_digits;
    return mantissa + (exponent < 0 ? "e-" : "e+") + exp_digits;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

void EncodeFamily(const MetricFamily& family, std::string& out) {
  if (family.series.empty()) return;
  out += "# HELP ";
  out += family.name;
  out += ' ';
  AppendEscaped(out, family.help, false);
  out += "\n# TYPE ";
  out += family.name;
  out += ' ';
  out += TypeName(family.type);
  out += '\n';
  if (family.type != MetricType::kHistogram) {
    for (const Series& s : family.series) AppendSample(out, family.name, s, nullptr, s.value);
    return;
  }
  const std::string bucket = family.name + "_bucket";
  for (const Series& s : family.series) {
    // Counts are already cumulative, and there must be at least one per bound. Bounds 0.1 and 1
    // with counts 2 and 5 and a total of 7 give buckets of 2, 5 and, for "+Inf", 7.
    for (size_t i = 0; i < family.bounds.size(); ++i) {
      AppendSample(out, bucket, s, FormatValue(family.bounds[i]).c_str(), double(s.cumulative_counts[i]));
    }
    AppendSample(out, bucket, s, "+Inf", double(s.count));
    AppendSample(out, family.name + "_sum", s, nullptr, s.sum);
    AppendSample(out, family.name + "_count", s, nullptr, double(s.count));
  }
}

std::string EncodeText(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const MetricFamily& f : families) EncodeFamily(f, out);
  return out;
}

}  // namespace vontra::sdk::metrics
