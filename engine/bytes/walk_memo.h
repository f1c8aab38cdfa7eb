#pragma once
// What earlier walks of one kind found, for the walks that follow: a place in the data (with the
// state a walk came there in, folded into the key) and how a walk from there ended. Candidates
// nested in each other's structure all run the same chain of segments, blocks or elements; with
// this, each link of the chain is walked once, not once per candidate.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

// How a walk from a place ended: just past the picture's last byte (npos: no picture), the size
// it found, and what it saw on the way (bits that each kind defines).
struct WalkOutcome {
  std::size_t end = npos;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t flags = 0;
};

class WalkMemo {
 public:
  const WalkOutcome* Find(std::uint64_t key) const {
    const auto found = known_.find(key);
    return found == known_.end() ? nullptr : &found->second;
  }
  // A place the walk now going passed, and what it saw there.
  void Pass(std::uint64_t key, std::uint32_t flags) { passed_.emplace_back(key, flags); }
  // The last place passed ended so: it is remembered and left.
  void SettleLast(const WalkOutcome& outcome) {
    known_[passed_.back().first] = outcome;
    passed_.pop_back();
  }
  // The places passed since the last one passed with a flag of `mark`, and that one, ended so:
  // they are remembered and left (the places of one level of a nested walk).
  void SettleTo(std::uint32_t mark, const WalkOutcome& outcome) {
    while (!passed_.empty()) {
      const auto [key, flags] = passed_.back();
      known_[key] = outcome;
      passed_.pop_back();
      if (flags & mark) break;
    }
  }
  // The walk ended so: every place it passed is remembered with that end and with what was seen
  // there and after. Gives the outcome of the first place passed.
  WalkOutcome Settle(WalkOutcome outcome) {
    for (auto place = passed_.rbegin(); place != passed_.rend(); ++place) {
      outcome.flags |= place->second;
      known_[place->first] = outcome;
    }
    passed_.clear();
    return outcome;
  }

  // What the kind keeps beyond places and outcomes (chains it walked, sums over ranges), made on
  // first use. A memo serves one kind entry, so it holds one type of these.
  template <typename T>
  T& Own() {
    auto* held = dynamic_cast<Held<T>*>(own_.get());
    if (held == nullptr) {
      auto made = std::make_unique<Held<T>>();
      held = made.get();
      own_ = std::move(made);
    }
    return held->value;
  }

 private:
  struct Holding {
    virtual ~Holding() = default;
  };
  template <typename T>
  struct Held final : Holding {
    T value;
  };

  std::unordered_map<std::uint64_t, WalkOutcome> known_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> passed_;
  std::unique_ptr<Holding> own_;
};

// A walk's view of the memo, which may be absent: the pure form of a walk runs without one.
class WalkTrail {
 public:
  explicit WalkTrail(WalkMemo* memo) : memo_(memo) {}

  const WalkOutcome* Known(std::uint64_t key) const { return memo_ ? memo_->Find(key) : nullptr; }
  void Pass(std::uint64_t key, std::uint32_t flags = 0) {
    seen_ |= flags;
    if (memo_) memo_->Pass(key, flags);
  }
  void SettleLast(const WalkOutcome& outcome) {
    if (memo_) memo_->SettleLast(outcome);
  }
  void SettleTo(std::uint32_t mark, const WalkOutcome& outcome) {
    if (memo_) memo_->SettleTo(mark, outcome);
  }
  // The walk's outcome, what it saw on the way taken in.
  WalkOutcome End(WalkOutcome outcome) {
    if (memo_) return memo_->Settle(outcome);
    outcome.flags |= seen_;
    return outcome;
  }

 private:
  WalkMemo* memo_;
  std::uint32_t seen_ = 0;
};

}  // namespace kartolov::deep
