#pragma once
// libgcrypt made ready once for the whole program: the command line's digests and deep mode's
// decryption of PDFs share it, and it must be started before either uses it.

namespace kartolov {

// Checks the library's version, goes without secure memory (no password is kept: only keys of
// files meant to be read by anyone) and ends its initialisation, the first time it is called, on
// whichever thread; whether libgcrypt may be used.
bool GcryptReady();

}  // namespace kartolov
