#pragma once
// A container's streams decoded ahead of their turn on the helper threads: while the analysing
// thread searches one stream, the helpers decode the next ones. A reader offers each stream it
// will hand over (a ZIP member, a PDF stream; later 7z folders, xz blocks, zstd frames, CAB
// folders), in the order of their turns, with a key that grows with that order (its offset in
// the data), and at its turn takes the result. Everything the sink is told (FirstDecodeOf, the
// allowance, what was decoded, the stream itself) stays with the reader at the stream's turn, on
// the analysing thread: a result taken is used only where it is what decoding at that turn would
// give, so that the numbering and the output are exactly those of one thread.
//
// Results held count against a bound the reader gives (the sink's AheadMemory()); a stream is
// offered only while there is room for what it may decode to.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kartolov::deep {

template <class Result>
class DecodeAhead {
 public:
  DecodeAhead(unsigned helpers, std::size_t memory) : helpers_(helpers), memory_(memory) {}
  ~DecodeAhead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // Whether a stream whose result holds at most `bytes` may be offered now.
  bool HasRoom(std::size_t bytes) const {
    const std::lock_guard lock(mutex_);
    return helpers_ > 0 && bytes <= memory_ - held_;
  }

  // Queues decode, to run on a helper, for the stream known by key (greater than every key
  // offered before); its result holds at most `bytes`, which HasRoom allowed.
  void Offer(std::size_t key, std::size_t bytes, std::function<Result()> decode) {
    {
      const std::lock_guard lock(mutex_);
      held_ += bytes;
      jobs_.push_back(std::make_unique<Job>(key, bytes, std::move(decode)));
    }
    StartHelper();
    wake_.notify_one();
  }

  // The result of the stream known by key, waited for where a helper decodes it, decoded here
  // where none began it. The streams offered before it and not taken are let go: their turns
  // passed. Nothing where it was not offered, or its decoding ran out of memory.
  std::optional<Result> Take(std::size_t key) {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty() && jobs_.front()->key < key) {
      done_.wait(lock, [&] { return jobs_.front()->state != State::kRunning; });
      Drop();
    }
    if (jobs_.empty() || jobs_.front()->key != key) return std::nullopt;
    Job& job = *jobs_.front();
    if (job.state == State::kQueued) {
      job.state = State::kRunning;
      lock.unlock();
      Run(job);
      lock.lock();
    }
    done_.wait(lock, [&] { return job.state == State::kDone; });
    std::unique_ptr<Result> result = std::move(job.result);
    Drop();
    if (!result) return std::nullopt;
    return std::move(*result);
  }

 private:
  enum class State { kQueued, kRunning, kDone };
  struct Job {
    Job(std::size_t key, std::size_t bytes, std::function<Result()> decode)
        : key(key), bytes(bytes), decode(std::move(decode)) {}
    std::size_t key;
    std::size_t bytes;
    std::function<Result()> decode;
    State state = State::kQueued;
    std::unique_ptr<Result> result;  // none where its decoding ran out of memory
  };

  // One more helper, while there are fewer than there may be and every one is busy.
  void StartHelper() {
    const std::lock_guard lock(mutex_);
    if (threads_.size() >= helpers_ || idle_ > 0) return;
    try {
      threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      helpers_ = static_cast<unsigned>(threads_.size());  // Take decodes what none began
    }
  }

  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      ++idle_;
      wake_.wait(lock, [&] { return stop_ || (job = FirstQueued()); });
      --idle_;
      if (stop_) return;
      job->state = State::kRunning;
      lock.unlock();
      Run(*job);
      lock.lock();
    }
  }

  // Runs a job marked running, outside the lock, and marks it done.
  void Run(Job& job) {
    std::unique_ptr<Result> result;
    try {
      result = std::make_unique<Result>(job.decode());
    } catch (const std::bad_alloc&) {
      // Left to its turn, where the reader decodes it again and the sink hears of it.
    }
    {
      const std::lock_guard lock(mutex_);
      job.result = std::move(result);
      job.state = State::kDone;
    }
    done_.notify_all();
  }

  Job* FirstQueued() {
    for (const std::unique_ptr<Job>& job : jobs_)
      if (job->state == State::kQueued) return job.get();
    return nullptr;
  }

  // Lets the first job go, which no helper runs.
  void Drop() {
    held_ -= jobs_.front()->bytes;
    jobs_.pop_front();
  }

  unsigned helpers_;
  const std::size_t memory_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a job queued, or the end
  std::condition_variable done_;  // a job done
  std::deque<std::unique_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t held_ = 0;  // what the jobs not yet taken may hold
  unsigned idle_ = 0;
  bool stop_ = false;
};

}  // namespace kartolov::deep
