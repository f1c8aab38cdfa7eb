// Writes the seed inputs of the compound file reader's fuzzer into the folder named on the
// command line: compound files of each layout the reader treats apart, with the BLIP records
// and workbook records it rebuilds, made by the tests' own builder. Rerun after changing a case:
//   make_ole_seeds tests/fuzz/corpus-ole

#include <cstdio>
#include <filesystem>

#include "ole_test_support.h"

using namespace kartolov::deep::test_ole;
using kartolov::deep::Emf;
using kartolov::deep::StandardWmf;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ole_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const auto write = [&](const char* name, const Bytes& bytes) {
    kartolov::test::WriteFile(folder / name, bytes);
  };

  CompoundFileBuilder scattered;
  scattered.AddStream("Big", Numbered(5000), {13, 9, 5, 1});
  scattered.AddMiniStream("\x05Small", Numbered(100, 2));
  scattered.AddMiniStream("Middle", Numbered(700, 3));
  write("scattered-v3", scattered.Build());

  CompoundFileBuilder v4(12);
  v4.AddStream("Big", Numbered(5000), {3, 1});
  v4.AddMiniStream("Small", Numbered(300, 2));
  write("sectors-4096", v4.Build());

  const Bytes blip = Blip(0x6E0, 0xF01E, kUid + "\xFF" + Png());
  const Bytes workbook = BiffRecord(0x0809, Bytes(16, '\x06')) +
                         BiffRecord(0x00EB, blip.substr(0, 100)) +
                         BiffRecord(0x003C, blip.substr(100, 150)) +
                         BiffRecord(0x00EB, blip.substr(250)) + BiffRecord(0x000A, "");
  write("workbook-continue", FileWith("Workbook", workbook));

  const Bytes blips = Blip(0x7A9, 0xF01F, kUid + kUid + "\xFF" + Dib()) +
                      Blip(0x216, 0xF01B, kUid + MetafileBody(StandardWmf(), 0x00)) +
                      Blip(0x3D4, 0xF01A, kUid + MetafileBody(Emf(), 0x00));
  write("blips", FileWith("Pictures", blips));
  write("blips-large", FileWith("Data", blips + Numbered(4500)));
  write("after-junk", "junk \xD0\xCF\x11\xE0 more junk"s + FileWith("Data", blips));
  return 0;
}
