#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "input_fault.h"

namespace kartolov {
namespace {

// One mapped input: [begin, end); begin is 0 when the slot is free and kClaimed while it is being
// filled. Plain lock-free atomics, the only things a signal handler may read.
constexpr std::uintptr_t kClaimed = 1;  // no mapping starts at address 1
struct WatchedRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};

std::array<WatchedRange, kMaxWatchedInputs> watched;
std::atomic<bool> pagesReplaced{false};
std::uintptr_t pageSize = 4096;

// The end of the watched range that holds address; 0 when none does.
std::uintptr_t WatchedEnd(std::uintptr_t address) noexcept {
  for (const WatchedRange& range : watched) {
    const std::uintptr_t begin = range.begin.load();
    const std::uintptr_t end = range.end.load();
    if (begin > kClaimed && begin <= address && address < end) return end;
  }
  return 0;
}

// Only async-signal-safe calls. A file that shrank lost every page past its new end, so zeros go
// in from the faulting page to the end of the input at once: one fault, not one per page. The
// flag is set first, so that a writer that read those zeros and then looks at the flag sees it.
void OnBusError(int number, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t end = info->si_code == BUS_ADRERR ? WatchedEnd(address) : 0;
  if (end != 0) {
    pagesReplaced = true;
    const std::uintptr_t page = address & ~(pageSize - 1);
    if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
               MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      return;  // the read runs again and finds zeros
    }
  }
  // Not a vanished page of an input, or no page to put in its place: the default action.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  ::raise(number);
}

// Returns whether the handler is in place.
bool InstallHandler() {
  pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  ::sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, nullptr) == 0;
}

}  // namespace

void WatchMappedInput(const void* data, std::size_t size) noexcept {
  [[maybe_unused]] static const bool installed = InstallHandler();  // once per process
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (WatchedRange& range : watched) {
    std::uintptr_t free = 0;
    if (!range.begin.compare_exchange_strong(free, kClaimed)) continue;
    range.end = begin + size;  // in place before the begin makes the slot count
    range.begin = begin;
    return;
  }
}

void UnwatchMappedInput(const void* data) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (WatchedRange& range : watched) {
    std::uintptr_t mine = begin;
    if (range.begin.compare_exchange_strong(mine, 0)) return;
  }
}

bool InputPagesReplaced() noexcept { return pagesReplaced.load(); }

void ForgetReplacedPages() noexcept { pagesReplaced = false; }

}  // namespace kartolov
