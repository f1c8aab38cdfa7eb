// NTFS volumes made against the NTFS reader: an MFT filling the volume, each record a file
// whose runlist comes back on the same clusters, a huge claimed size, a chain of folders whose
// parents come back on themselves; or only many small files. One picture, a PNG file in the
// first user record, lies among them.

#include <stdexcept>
#include <string>

#include "byte_writer.h"
#include "inputs.h"

namespace kartolov::bench {
namespace {

constexpr std::size_t kCluster = 4096;
constexpr std::size_t kRecord = 1024;
constexpr std::size_t kMftCluster = 4;
constexpr std::uint64_t kRoot = 5;

void Put64(Bytes& out, std::uint64_t value) {
  Put32(out, static_cast<std::uint32_t>(value));
  Put32(out, static_cast<std::uint32_t>(value >> 32));
}

void PadTo8(Bytes& out) {
  while (out.size() % 8 != 0) out.push_back(0);
}

// An attribute: its type, its header of `headerSize` bytes (written by fill) and its body.
Bytes Attribute(std::uint32_t type, bool resident, const Bytes& header, const Bytes& body) {
  Bytes out;
  Put32(out, type);
  Put32(out, static_cast<std::uint32_t>((16 + header.size() + body.size() + 7) / 8 * 8));
  PutBytes(out, {static_cast<std::uint8_t>(resident ? 0 : 1), 0, 0, 0, 0, 0, 0, 0});
  PutAll(out, header);
  PutAll(out, body);
  PadTo8(out);
  return out;
}

Bytes Resident(std::uint32_t type, const Bytes& value) {
  Bytes header;
  Put32(header, static_cast<std::uint32_t>(value.size()));
  Put16(header, 0x18);
  Put16(header, 0);
  return Attribute(type, true, header, value);
}

Bytes FileName(std::uint64_t parent, const std::string& name) {
  Bytes value;
  Put64(value, parent | std::uint64_t{1} << 48);
  value.resize(0x40, 0);
  PutBytes(value, {static_cast<std::uint8_t>(name.size()), 1});
  for (const char c : name) PutBytes(value, {static_cast<std::uint8_t>(c), 0});
  return Resident(0x30, value);
}

// A non-resident $DATA of the size claimed, its runlist as given.
Bytes Data(std::uint64_t size, const Bytes& runlist) {
  Bytes header;
  Put64(header, 0);
  Put64(header, 0);
  Put16(header, 0x40);
  Put16(header, 0);
  Put32(header, 0);
  Put64(header, size);
  Put64(header, size);
  Put64(header, size);
  return Attribute(0x80, false, header, runlist);
}

// One run of `length` clusters at `lcn` (relative to the run before), as its header gives it.
void PutRun(Bytes& out, std::uint32_t length, std::int32_t lcn) {
  out.push_back(0x44);
  Put32(out, length);
  Put32(out, static_cast<std::uint32_t>(lcn));
}

// A FILE record with its fixups written.
Bytes Record(const Bytes& attributes, std::uint16_t flags) {
  Bytes out;
  PutText(out, "FILE");
  Put16(out, 0x30);
  Put16(out, 3);
  Put64(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  Put16(out, 0x38);
  Put16(out, flags);
  Put32(out, static_cast<std::uint32_t>(0x38 + attributes.size() + 8));
  Put32(out, kRecord);
  out.resize(0x38, 0);
  PutAll(out, attributes);
  Put32(out, 0xFFFFFFFF);
  out.resize(kRecord, 0);
  // The update sequence: the last two bytes of each 512 moved into its array.
  for (std::size_t i = 1; i <= 2; ++i) {
    out[0x30 + 2 * i] = out[i * 512 - 2];
    out[0x30 + 2 * i + 1] = out[i * 512 - 1];
    out[i * 512 - 2] = 0x5A;
    out[i * 512 - 1] = 0x5A;
  }
  out[0x30] = out[0x31] = 0x5A;
  return out;
}

// What each hostile record holds besides its name, by its number among them.
using Filling = Bytes (*)(std::size_t n, std::size_t pictureCluster, std::size_t volumeClusters);

Bytes LoopingRunlist(std::size_t, std::size_t pictureCluster, std::size_t volumeClusters) {
  const auto length = static_cast<std::uint32_t>(volumeClusters - pictureCluster);
  Bytes runs;
  PutRun(runs, length, static_cast<std::int32_t>(pictureCluster));
  while (runs.size() + 9 < kRecord - 0x120) PutRun(runs, length, 0);  // the same clusters again
  runs.push_back(0);
  return Data(std::uint64_t{volumeClusters} * kCluster, runs);
}

// Sparse for 2^31 clusters, and 2^62 bytes long.
Bytes HugeSize(std::size_t, std::size_t, std::size_t) {
  Bytes runs;
  runs.push_back(0x04);  // a length, no offset
  Put32(runs, 0x7FFFFFFF);
  runs.push_back(0);
  return Data(std::uint64_t{1} << 62, runs);
}

Bytes SmallFile(std::size_t n, std::size_t, std::size_t) {
  Bytes value;
  PutText(value, "file ");
  PutText(value, std::to_string(n));
  return Resident(0x80, value);
}

struct Hostile {
  Filling filling;
  // Every other record a folder, each the parent of the one before, the last the first's; a file
  // in each.
  bool cycle;
};

Hostile HostileOf(const std::string& name) {
  if (name == "ntfs-runlist-loop") return {LoopingRunlist, false};
  if (name == "ntfs-huge-size") return {HugeSize, false};
  if (name == "ntfs-records") return {SmallFile, false};
  if (name == "ntfs-directory-cycle") return {SmallFile, true};
  throw std::invalid_argument("no input " + name);
}

}  // namespace

std::vector<std::string> HostileNtfsNames() {
  return {"ntfs-directory-cycle", "ntfs-huge-size", "ntfs-records", "ntfs-runlist-loop"};
}

Input MakeHostileNtfs(const std::string& name, std::size_t size) {
  const Hostile hostile = HostileOf(name);
  Random random(7);
  const Bytes png = MakePng(random, 64, 48);
  const std::size_t volumeClusters = size / kCluster;
  const std::size_t pictureClusters = (png.size() + kCluster - 1) / kCluster;
  const std::size_t pictureCluster = volumeClusters - pictureClusters;
  // The MFT fills the volume from cluster 4 to the picture's clusters.
  const std::size_t records = (pictureCluster - kMftCluster) * kCluster / kRecord;
  Input input;
  input.name = name;
  input.deepPictures = 1;
  input.bytes.assign(volumeClusters * kCluster, 0);
  Bytes boot;
  PutBytes(boot, {0xEB, 0x52, 0x90});
  PutText(boot, "NTFS    ");
  Put16(boot, 512);
  boot.push_back(kCluster / 512);
  boot.resize(0x28, 0);
  Put64(boot, input.bytes.size() / 512 - 1);
  Put64(boot, kMftCluster);
  Put64(boot, 2);
  PutBytes(boot, {0xF6, 0, 0, 0, 1, 0, 0, 0});
  boot.resize(510, 0);
  PutBytes(boot, {0x55, 0xAA});
  std::copy(boot.begin(), boot.end(), input.bytes.begin());
  std::copy(png.begin(), png.end(), input.bytes.begin() + pictureCluster * kCluster);

  const auto put = [&](std::size_t n, const Bytes& record) {
    std::copy(record.begin(), record.end(),
              input.bytes.begin() + kMftCluster * kCluster + n * kRecord);
  };
  Bytes mftRuns;
  PutRun(mftRuns, static_cast<std::uint32_t>(records * kRecord / kCluster), kMftCluster);
  mftRuns.push_back(0);
  put(0, Record(Data(std::uint64_t{records} * kRecord, mftRuns), 1));
  put(kRoot, Record(FileName(kRoot, "."), 3));
  Bytes pictureRuns;
  PutRun(pictureRuns, static_cast<std::uint32_t>(pictureClusters),
         static_cast<std::int32_t>(pictureCluster));
  pictureRuns.push_back(0);
  Bytes picture = FileName(kRoot, "picture.png");
  PutAll(picture, Data(png.size(), pictureRuns));
  put(16, Record(picture, 1));
  for (std::size_t n = 17; n < records; ++n) {
    const bool folder = hostile.cycle && n % 2 == 0;
    const std::uint64_t parent = !hostile.cycle    ? kRoot
                                 : !folder         ? n - 1
                                 : n + 2 < records ? n + 2
                                                   : 18;
    Bytes attributes = FileName(hostile.cycle && n == 17 ? 18 : parent, std::to_string(n));
    if (!folder) PutAll(attributes, hostile.filling(n, pictureCluster, volumeClusters));
    put(n, Record(attributes, folder ? 3 : 1));
  }
  return input;
}

}  // namespace kartolov::bench
