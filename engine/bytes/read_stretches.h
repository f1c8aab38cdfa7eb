#pragma once
// Stretches of a buffer a reader has read already, each from where its read began to where it
// ended: a reader that meets a start inside one takes it for part of what it read, and stops a
// new read where the next stretch begins, so that no byte is read for two of them.

#include <cstddef>
#include <iterator>
#include <map>

namespace kartolov::deep {

class ReadStretches {
 public:
  // Whether a read began at `start`.
  bool Began(std::size_t start) const { return ends_.count(start) != 0; }

  // Whether `at` lies inside a stretch read: at or after its start, before its end.
  bool Inside(std::size_t at) const {
    const auto after = ends_.upper_bound(at);
    return after != ends_.begin() && at < std::prev(after)->second;
  }

  // Where the first stretch that begins after `at` begins; `none` when no stretch does.
  std::size_t NextStart(std::size_t at, std::size_t none) const {
    const auto next = ends_.upper_bound(at);
    return next == ends_.end() ? none : next->first;
  }

  // The read that began at `start` ended at `end`.
  void Add(std::size_t start, std::size_t end) { ends_[start] = end; }

 private:
  std::map<std::size_t, std::size_t> ends_;  // where each read began -> where it ended
};

}  // namespace kartolov::deep
