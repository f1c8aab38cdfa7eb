#pragma once
// Runs of bytes of one class (JPEG fill bytes, white space after an SVG): where the run that holds
// a place ends, read once for the whole run, so that walks arriving at many places of one long
// run do not each read the rest of it.

#include <cstddef>
#include <iterator>
#include <map>

#include "byte_search.h"

namespace kartolov::deep {

class RunEnds {
 public:
  // The first place at or after `at` whose byte is not of the class (inRun false), or the data's
  // size.
  template <typename InRun>
  std::size_t EndFrom(ByteView data, std::size_t at, InRun inRun) {
    const auto after = runs_.upper_bound(at);
    if (after != runs_.begin()) {
      const auto holding = std::prev(after);
      if (at < holding->second) return holding->second;
    }
    const std::size_t stop = after == runs_.end() ? data.size() : after->first;
    std::size_t end = at;
    while (end < stop && inRun(data[end])) ++end;
    if (end == at) return at;
    if (end == stop && after != runs_.end()) {  // the run goes on as one read before
      end = after->second;
      runs_.erase(after);
    }
    runs_.emplace(at, end);
    return end;
  }

 private:
  // Runs read: from the first place of each (or a later one) to past its last byte.
  std::map<std::size_t, std::size_t> runs_;
};

}  // namespace kartolov::deep
