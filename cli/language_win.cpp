/*
 * Takes the user's Windows interface language by its primary language alone: Russian, or else
 * English.
 */
#include <windows.h>

#include "language.h"

namespace kartolov::cli {

texts::Language UserLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN ? texts::Language::kRussian
                                                                   : texts::Language::kEnglish;
}

}  // namespace kartolov::cli
