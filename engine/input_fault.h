#pragma once
// A mapped input that another program cuts short while it is analysed: reading a page that is no
// longer in the file raises a fault (SIGBUS on POSIX). The fault handler puts zeros in place of
// that page and the rest of the input, notes that it did, and lets the reading go on; the
// analysis asks after each candidate and each picture's write, and ends as failed once pages were
// replaced. Nothing jumps over the analysis's frames. On Windows a mapped file cannot shrink:
// nothing is ever replaced.

#include <cstddef>

namespace kartolov {

// POSIX mappings only. From now on a fault inside [data, data + size) replaces the pages from
// there to the end; the first call installs the handler for the whole process. A fault anywhere
// else keeps its default action (the process ends). At most kMaxWatchedInputs ranges at once; a
// range past those is not watched, and a fault in it ends the process too.
void WatchMappedInput(const void* data, std::size_t size) noexcept;
// The range that begins at data is let go (before it is unmapped).
void UnwatchMappedInput(const void* data) noexcept;

inline constexpr std::size_t kMaxWatchedInputs = 32;

// Whether a page of a watched input was replaced by zeros since ForgetReplacedPages. Safe on any
// thread; a picture file written from the input after this turned true may hold such zeros.
bool InputPagesReplaced() noexcept;
// Starts a new analysis's watch: pages replaced before it count no more.
void ForgetReplacedPages() noexcept;

}  // namespace kartolov
