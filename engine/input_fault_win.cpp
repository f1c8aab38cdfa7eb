#include "input_fault.h"

namespace kartolov {

// A file mapped on Windows cannot be cut short while the mapping stands: no page is ever
// replaced, and nothing needs watching.
bool InputPagesReplaced() noexcept { return false; }

void ForgetReplacedPages() noexcept {}

}  // namespace kartolov
