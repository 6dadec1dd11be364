/*
 * Builds the whole page in one string: each Family appends its HELP and TYPE lines, and each
 * Sample appends one line. text() hands the string out once the page is built.
 */
#include "web/metrics_text.h"

#include <charconv>
#include <cmath>

namespace voxhall::web {

namespace {

// Backslash and line feed escaped, and the double quote too in label values.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

void MetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  AppendEscaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void MetricsText::Begin(std::string_view name, const MetricLabels& labels) {
  text_ += name;
  // A sample without labels is written as name, space, value. With the label job set to a"b, the
  // line begins up{job="a\"b"} before the value.
  if (!labels.empty()) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, value] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += label;
      text_ += "=\"";
      AppendEscaped(text_, value, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
}

void MetricsText::Sample(std::string_view name, const MetricLabels& labels, std::uint64_t value) {
  Begin(name, labels);
  text_ += std::to_string(value);
  text_ += '\n';
}

void MetricsText::Sample(std::string_view name, const MetricLabels& labels, std::int64_t value) {
  Begin(name, labels);
  text_ += std::to_string(value);
  text_ += '\n';
}

void MetricsText::Sample(std::string_view name, const MetricLabels& labels, double value) {
  Begin(name, labels);
  // NaN and the infinities are spelled the way the format expects, because to_chars would write
  // nan or inf.
  if (std::isnan(value)) {
    text_ += "NaN";
  } else if (std::isinf(value)) {
    text_ += value > 0 ? "+Inf" : "-Inf";
  } else {
    char buffer[32];
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // such as 0.1. Thirty-two characters hold any such result.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
  }
  text_ += '\n';
}

}  // namespace voxhall::web
