#pragma once
// The language the user reads messages in: on POSIX the locale's, as gettext takes it; on Windows
// the user's interface language.

#include "texts.h"

namespace kartolov::cli {

texts::Language UserLanguage();

}  // namespace kartolov::cli
