// MetricsText: builds a page of the text exposition format that monitoring
// systems scrape (version 0.0.4): each family opens with its "# HELP" and
// "# TYPE" lines, followed by its samples; label values and help texts are
// escaped as the format requires.
//
// Thread safety: a value type; one thread per instance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxhall::web {

using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

class MetricsText {
 public:
  static constexpr const char* kContentType = "text/plain; version=0.0.4";

  // Opens a family; `type` is "counter", "gauge" or "untyped".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  // One sample of the family opened last.
  void Sample(std::string_view name, const MetricLabels& labels, std::uint64_t value);
  void Sample(std::string_view name, const MetricLabels& labels, std::int64_t value);
  void Sample(std::string_view name, const MetricLabels& labels, double value);

  const std::string& text() const { return text_; }

 private:
  void Begin(std::string_view name, const MetricLabels& labels);

  std::string text_;
};

}  // namespace voxhall::web
