// Writes the seed inputs of deep_containers_fuzz_pe into the folder it is given: programs built
// as the PE reader's tests build them (see make-pe-seeds).

#include <cstdio>
#include <filesystem>

#include "pe_test_support.h"

namespace {

using namespace kartolov::deep::pe_build;  // NOLINT: the builders are this file's vocabulary
using kartolov::test::Bytes;

std::vector<Resource> Pictures() {
  const Bytes dib16 = IconDib(16, 16), dib32 = IconDib(32, 32, 4);
  return {
      {{kRtIcon}, {1}, 1033, dib16},
      {{kRtIcon}, {2}, 1031, dib32},
      {{kRtIcon}, {3}, 1033, Png(20, 20)},
      {{kRtGroupIcon},
       {u"MAINICON"},
       1033,
       IconGroupData({{16, 16, 32, 1, 1}, {32, 32, 4, 1, 2}, {20, 20, 32, 1, 3}, {8, 8, 8, 1, 4}})},
      {{kRtCursor}, {5}, 1033, Hotspot(3, 4) + IconDib(32, 32, 1)},
      {{kRtGroupCursor}, {7}, 1033, CursorGroupData({{32, 32, 1, 1, 5}})},
      {{kRtBitmap}, {u"LOGO"}, 1033, BitmapDib(5, 3)},
      {{u"PNG"}, {9}, 1033, Png(4, 4)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pe_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const ResourceSection section = ResourceSectionOf(Pictures(), kResourceRva);
  const Bytes pe32 = ProgramOf(section.bytes), pe32plus = ProgramOf(section.bytes, {true});
  const Bytes loop = Directory({{kRtBitmap, kSubdirectory | 32}, {kRtGroupIcon, kSubdirectory}}) +
                     Directory({{7, kSubdirectory | 64}, {8, kSubdirectory}}) +
                     Directory({{1033, 96}, {1034, kSubdirectory | 64}}) +
                     DataEntry(kResourceRva + 112, 40 + 3 * 4 * 2) + BitmapDib(3, 2);
  kartolov::test::WriteFile(out / "pe32", pe32);
  kartolov::test::WriteFile(out / "pe32plus", pe32plus);
  kartolov::test::WriteFile(out / "loop", ProgramOf(loop));
  kartolov::test::WriteFile(out / "junk-pe-junk", "MZjunk" + pe32 + "MZ" + Bytes(80, '\0'));
  kartolov::test::WriteFile(out / "cut-in-the-cursor-group",
                            pe32.substr(0, kResourceAt + section.dataAt[5] + 8));
  return 0;
}
