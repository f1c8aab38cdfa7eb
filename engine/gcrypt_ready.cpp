#include "gcrypt_ready.h"

#include <gcrypt.h>

namespace kartolov {

bool GcryptReady() {
  // A static's first initialisation runs once even when threads race to it.
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  return ready;
}

}  // namespace kartolov
