// Paging of the site's long lists (accounts, players, bans): which rows of
// a list one page shows, 100 at a time, and the previous/next links and
// search form under the list. "?page=N" counts from 1; "&search=TEXT"
// keeps the rows whose searched text holds TEXT, letter case ignored.
//
// Thread safety: plain functions on values; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "web/web_request.h"

namespace voxhall::web {

inline constexpr std::size_t kRowsPerPage = 100;

// The rows [first, first + count) of a list of `total` rows, on page
// `page` of `pages`. A page number that is missing, not a number or out of
// range shows the nearest page (the first, or the last).
struct PageSlice {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t total = 0;
  std::size_t page = 1;
  std::size_t pages = 1;
};
PageSlice SlicePage(std::size_t total, std::string_view page_param);

// Whether `text` holds `part` (ASCII letters compared without case); an
// empty part is held by every text.
bool ContainsNoCase(std::string_view text, std::string_view part);

// The paging of one list as requested: the "search" and "page" parameters.
struct PageRequest {
  std::string search;
  std::string page;
  static PageRequest From(const WebRequest& request);
};

// The links and the search form under a list shown from `document` (e.g.
// "database_client_manager.html"), sealed values in it. Empty when the whole
// list fits on one page and nothing is searched, so a short list looks as
// it always did.
std::string PagerMarkup(std::string_view document, const PageSlice& slice,
                        std::string_view search, std::string_view search_label);

}  // namespace voxhall::web
