#pragma once
// Large buffers let go on a thread of their own: giving tens of megabytes back to the system
// takes milliseconds (every page unmapped), which the thread that searches need not wait for.

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace kartolov {

class LetGoAside {
 public:
  LetGoAside() = default;
  LetGoAside(const LetGoAside&) = delete;
  LetGoAside& operator=(const LetGoAside&) = delete;
  ~LetGoAside() { Wait(); }

  // Empties bytes; a large buffer is given back on the thread, a small one here.
  void LetGo(std::vector<std::uint8_t>& bytes) {
    if (bytes.capacity() < kLarge) {
      bytes = {};
      return;
    }
    Wait();
    try {
      thread_ = std::thread([held = std::move(bytes)] {});
    } catch (const std::system_error&) {
      // No thread: the buffer went with the lambda, here.
    }
    bytes = {};
  }

 private:
  static constexpr std::size_t kLarge = std::size_t{8} << 20;

  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::thread thread_;
};

}  // namespace kartolov
