#pragma once
// For the tests of the partition tables' and file systems' readers: the disk images the bench
// lays out field by field (bench/disk_images.h), under the tests' names.

#include "disk_images.h"

namespace kartolov::deep::fs_test {

using namespace bench::disk;  // NOLINT: the image builders are these tests' vocabulary

}  // namespace kartolov::deep::fs_test
