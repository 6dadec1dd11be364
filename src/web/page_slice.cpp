/*
 * Computes which rows of a long list one page shows, matches search text without regard to letter
 * case, and writes the pager links and search form under the list. SlicePage turns a row total and
 * the raw "page" parameter into a PageSlice. PagerMarkup then builds its links from that slice and
 * from the search text, which PageRequest::From reads from the same request.
 */
#include "web/page_slice.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"
#include "web/result_boxes.h"
#include "web/template_engine.h"

namespace voxhall::web {

PageSlice SlicePage(std::size_t total, std::string_view page_param) {
  PageSlice slice;
  slice.total = total;
  // Rounds up with a floor of one page, so an empty list still has page 1. For example, 250 rows
  // give (250 + 99) / 100 = 3 pages.
  slice.pages = std::max<std::size_t>(1, (total + kRowsPerPage - 1) / kRowsPerPage);
  std::size_t page = 1;
  const auto [end, error] =
      std::from_chars(page_param.data(), page_param.data() + page_param.size(), page);
  // from_chars must use up the whole parameter. For example, "" or "2x" shows page 1, as does "0".
  // A number too large for size_t shows the last page.
  if (error != std::errc() || end != page_param.data() + page_param.size() || page < 1) {
    page = error == std::errc::result_out_of_range ? slice.pages : 1;
  }
  // A page past the end shows the last one. For example, "5" with 3 pages gives page 3, first 200
  // and count 50 when the total is 250.
  slice.page = std::min(page, slice.pages);
  slice.first = (slice.page - 1) * kRowsPerPage;
  // The inner min keeps the subtraction from wrapping. An empty list gives count 0.
  slice.count = std::min(kRowsPerPage, total - std::min(total, slice.first));
  return slice;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (text.size() < part.size()) return false;
  // A simple scan that compares a window of part's length at each position of text.
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (common::EqualsIgnoreCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

PageRequest PageRequest::From(const WebRequest& request) {
  return PageRequest{request.CommandParam("search"), request.CommandParam("page")};
}

std::string PagerMarkup(std::string_view document, const PageSlice& slice,
                        std::string_view search, std::string_view search_label) {
  // Returns nothing for a short list that is not being searched. Once a search is set, the form
  // stays visible, so it can be cleared even when there are no results.
  if (slice.total <= kRowsPerPage && search.empty()) return {};
  const std::string base = "/" + std::string(document) + "?";
  // Percent-encoded for the query string, then sealed for the HTML attribute in which the link
  // places it.
  const std::string search_part = search.empty() ? "" : "&amp;search=" + SealedValue(PercentEncode(search));
  const auto link = [&](std::size_t page, std::string_view rel, std::string_view text) {
    return "<a class=\"button small\" rel=\"" + std::string(rel) + "\" href=\"" + base +
           "page=" + std::to_string(page) + search_part + "\">" + std::string(text) + "</a>";
  };
  std::string out = "<nav class=\"pager\" aria-label=\"Pages\">";
  out += slice.page > 1 ? link(slice.page - 1, "prev", "&larr; Previous")
                        : "<span class=\"button small disabled\">&larr; Previous</span>";
  const std::size_t last = slice.first + slice.count;
  // The position text reads, for example, "101–200 of 250 · page 2 of 3", or "0 of 0 · page 1 of
  // 1" when there are no rows.
  out += "<span class=\"pager-position muted\">" +
         (slice.count == 0 ? std::string("0")
                           : std::to_string(slice.first + 1) + "&ndash;" + std::to_string(last)) +
         " of " + std::to_string(slice.total) + " &middot; page " + std::to_string(slice.page) +
         " of " + std::to_string(slice.pages) + "</span>";
  out += slice.page < slice.pages ? link(slice.page + 1, "next", "Next &rarr;")
                                  : "<span class=\"button small disabled\">Next &rarr;</span>";
  out += "</nav>";
  out += "<form class=\"form pager-search\" method=\"get\" action=\"/" + std::string(document) +
         "\"><label class=\"field\"><span>" + std::string(search_label) +
         "</span><input type=\"search\" name=\"search\" maxlength=\"99\" value=\"" +
         SealedValue(search) +
         "\" autocomplete=\"off\" autocapitalize=\"none\" spellcheck=\"false\"></label>"
         "<button class=\"button small\" type=\"submit\">Search</button></form>";
  return out;
}

}  // namespace voxhall::web
