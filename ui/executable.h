#pragma once

#include <filesystem>

namespace kartolov::ui {

// The full path of the running executable.
std::filesystem::path ExecutablePath();

}  // namespace kartolov::ui
