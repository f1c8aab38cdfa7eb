#include <cstdlib>

#include "language.h"

namespace kartolov::cli {

texts::Language UserLanguage() {
  // The first of these that is set and not empty names the messages' locale.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return texts::LanguageOfLocale(value);
  }
  return texts::Language::kEnglish;
}

}  // namespace kartolov::cli
