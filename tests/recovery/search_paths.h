// SPDX-License-Identifier: MIT
// The marker search paths this CPU can run, for tests that try each one.
#pragma once

#include <vector>

#include "recovery/marker_search.h"

// Leaves the fastest path selected.
inline std::vector<SearchPath> search_paths_here() {
  std::vector<SearchPath> paths;
  for (SearchPath path : {SearchPath::scalar, SearchPath::avx2})
    if (select_search_path(path)) paths.push_back(path);
  select_search_path(SearchPath::fastest);
  return paths;
}
