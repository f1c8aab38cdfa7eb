#pragma once
// A small writer of ISO 9660 images for the tests and benchmarks of the ISO reader: the primary
// volume descriptor, a Joliet supplementary one, the terminator, one sector per directory (the
// root and folders under it) in each tree, Rock Ridge "NM" names in the primary tree's records,
// and the files' extents, written field by field.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace kartolov::iso_build {

using Bytes = std::string;

inline constexpr std::size_t kSector = 2048;

// Both-byte-order fields: little-endian, then big-endian.
inline Bytes Both32(std::uint32_t v) {
  Bytes b(8, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    b[i] = static_cast<char>(v >> (8 * i));
    b[7 - i] = static_cast<char>(v >> (8 * i));
  }
  return b;
}
inline Bytes Both16(std::uint16_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline constexpr std::uint8_t kDirectoryFlag = 0x02, kMoreExtentsFlag = 0x80;

inline Bytes Record(std::uint32_t lba, std::uint32_t size, std::uint8_t flags, const Bytes& name,
                    const Bytes& systemUse = {}) {
  Bytes r(2, '\0');
  r += Both32(lba) + Both32(size) + Bytes(7, '\0');
  r += static_cast<char>(flags);
  r += Bytes(2, '\0') + Both16(1);
  r += static_cast<char>(name.size());
  r += name;
  if (name.size() % 2 == 0) r += '\0';
  r += systemUse;
  if (r.size() % 2 != 0) r += '\0';
  r[0] = static_cast<char>(r.size());
  return r;
}

// Rock Ridge's alternate name, in one SUSP entry.
inline Bytes NameEntry(const std::string& name) {
  return Bytes("NM") + static_cast<char>(5 + name.size()) + '\1' + '\0' + name;
}

// The UCS-2 (big-endian) of an ASCII name, as Joliet keeps names.
inline Bytes Ucs2(const std::string& ascii) {
  Bytes out;
  for (const char c : ascii) out += Bytes(1, '\0') + c;
  return out;
}

// A volume descriptor (1 primary, 2 Joliet's) whose root directory is one sector at `root`.
inline Bytes VolumeDescriptor(std::uint8_t type, std::uint32_t root, std::uint32_t sectors) {
  Bytes d(kSector, '\0');
  d[0] = static_cast<char>(type);
  d.replace(1, 6, "CD001\1");
  d.replace(80, 8, Both32(sectors));
  if (type == 2) d.replace(88, 3, "%/E");
  d.replace(128, 4, Both16(kSector));
  d.replace(156, 34, Record(root, kSector, kDirectoryFlag, Bytes(1, '\0')));
  return d;
}

inline Bytes Terminator() {
  Bytes d(kSector, '\0');
  d.replace(0, 7,
            "\xFF"
            "CD001\1");
  return d;
}

// A SUSP entry: its tag, length, version 1, then its bytes.
inline Bytes SuspEntry(const char* tag, const Bytes& body) {
  return Bytes(tag) + static_cast<char>(4 + body.size()) + '\1' + body;
}

// A disc of Rock Ridge's relocation of a folder too deep for ISO 9660: "/a/deep" moved to
// "/rr_moved" and holding "pic.png" (`content`), its place in /a kept by a file record whose CL
// entry links to sector `linked` (the folder moved: 21) where `link`, its record in /rr_moved
// saying RE where `moved`, its ".." record's PL naming /a.
inline Bytes RelocatedDisc(const Bytes& content, bool link = true, bool moved = true,
                           std::uint32_t linked = 21) {
  constexpr std::uint32_t kRoot = 18, kA = 19, kMoved = 20, kDeep = 21, kFile = 22;
  Bytes image(std::size_t{kFile + 1} * kSector, '\0');
  const auto put = [&](std::uint32_t lba, const Bytes& bytes) {
    image.replace(std::size_t{lba} * kSector, bytes.size(), bytes);
  };
  const auto dots = [](std::uint32_t self, std::uint32_t parent, const Bytes& parentUse = {}) {
    return Record(self, kSector, kDirectoryFlag, Bytes(1, '\0')) +
           Record(parent, kSector, kDirectoryFlag, Bytes(1, '\1'), parentUse);
  };
  put(16, VolumeDescriptor(1, kRoot, kFile + 1));
  put(17, Terminator());
  put(kRoot, dots(kRoot, kRoot) + Record(kA, kSector, kDirectoryFlag, "A", NameEntry("a")) +
                 Record(kMoved, kSector, kDirectoryFlag, "RR_MOVED", NameEntry("rr_moved")));
  put(kA, dots(kA, kRoot) +
              Record(kFile, 0, 0, "DEEP",
                     NameEntry("deep") + (link ? SuspEntry("CL", Both32(linked)) : Bytes())));
  put(kMoved, dots(kMoved, kRoot) +
                  Record(kDeep, kSector, kDirectoryFlag, "DEEP",
                         NameEntry("deep") + (moved ? SuspEntry("RE", Bytes()) : Bytes())));
  put(kDeep, dots(kDeep, kMoved, SuspEntry("PL", Both32(kA))) +
                 Record(kFile, static_cast<std::uint32_t>(content.size()), 0, "PIC.PNG;1",
                        NameEntry("pic.png")));
  put(kFile, content);
  return image;
}

struct IsoFile {
  std::string dir;       // "" for the root, else one folder under it
  std::string isoName;   // "A.JPG;1"
  std::string longName;  // Joliet's and Rock Ridge's
  Bytes content;
  bool split = false;  // in two extents with a sector between them, the first one sector long
};

struct IsoOptions {
  bool joliet = true;
  bool rockRidge = true;
  bool cycle = false;  // the first folder holds a folder record pointing back at the root
};

class IsoWriter {
 public:
  IsoWriter(const std::vector<IsoFile>& files, IsoOptions options)
      : files_(files), options_(options) {
    for (const IsoFile& f : files_)
      if (!f.dir.empty() && std::find(dirs_.begin(), dirs_.end(), f.dir) == dirs_.end())
        dirs_.push_back(f.dir);
    std::uint32_t next = 16 + 1 + (options_.joliet ? 1 : 0) + 1;
    primaryRoot_ = next;
    next += static_cast<std::uint32_t>(1 + dirs_.size());
    jolietRoot_ = next;
    if (options_.joliet) next += static_cast<std::uint32_t>(1 + dirs_.size());
    for (const IsoFile& f : files_) {
      lbas_.push_back(next);
      next += static_cast<std::uint32_t>((f.content.size() + kSector - 1) / kSector);
      if (f.split) next += 1;
    }
    image_.assign(std::size_t{next} * kSector, '\0');
  }

  std::uint32_t FileLba(std::size_t i) const { return lbas_[i]; }

  Bytes Write() {
    PutSector(16, Descriptor(1, primaryRoot_));
    std::uint32_t at = 17;
    if (options_.joliet) PutSector(at++, Descriptor(2, jolietRoot_));
    Bytes terminator(kSector, '\0');
    terminator.replace(0, 7,
                       "\xFF"
                       "CD001\1");
    PutSector(at, terminator);
    WriteTree(primaryRoot_, false);
    if (options_.joliet) WriteTree(jolietRoot_, true);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const IsoFile& f = files_[i];
      if (!f.split) {
        image_.replace(std::size_t{lbas_[i]} * kSector, f.content.size(), f.content);
        continue;
      }
      image_.replace(std::size_t{lbas_[i]} * kSector, kSector, f.content.substr(0, kSector));
      image_.replace(std::size_t{lbas_[i] + 1} * kSector, kSector, Bytes(kSector, 'G'));
      image_.replace(std::size_t{lbas_[i] + 2} * kSector, f.content.size() - kSector,
                     f.content.substr(kSector));
    }
    return image_;
  }

 private:
  Bytes Descriptor(std::uint8_t type, std::uint32_t root) const {
    return VolumeDescriptor(type, root, static_cast<std::uint32_t>(image_.size() / kSector));
  }

  Bytes Name(const std::string& isoName, const std::string& longName, bool joliet) const {
    return joliet ? Ucs2(longName + (isoName.find(';') != std::string::npos ? ";1" : "")) : isoName;
  }

  void WriteTree(std::uint32_t root, bool joliet) {
    const auto self = [&](std::uint32_t lba, std::uint32_t parent) {
      return Record(lba, kSector, kDirectoryFlag, Bytes(1, '\0')) +
             Record(parent, kSector, kDirectoryFlag, Bytes(1, '\1'));
    };
    const auto rr = [&](const std::string& name) {
      return options_.rockRidge && !joliet ? NameEntry(name) : Bytes();
    };
    Bytes rootDir = self(root, root);
    for (std::size_t d = 0; d < dirs_.size(); ++d) {
      const std::uint32_t lba = root + 1 + static_cast<std::uint32_t>(d);
      Bytes upper;
      for (const char c : dirs_[d]) upper += static_cast<char>(std::toupper(c));
      rootDir += Record(lba, kSector, kDirectoryFlag, Name(upper, dirs_[d], joliet), rr(dirs_[d]));
      Bytes dir = self(lba, root);
      if (d == 0 && options_.cycle)
        dir += Record(root, kSector, kDirectoryFlag, Name("BACK", "back", joliet), rr("back"));
      dir += FileRecords(dirs_[d], joliet);
      PutSector(lba, dir);
    }
    rootDir += FileRecords("", joliet);
    PutSector(root, rootDir);
  }

  Bytes FileRecords(const std::string& dir, bool joliet) const {
    Bytes records;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const IsoFile& f = files_[i];
      if (f.dir != dir) continue;
      const Bytes name = Name(f.isoName, f.longName, joliet);
      const Bytes use = options_.rockRidge && !joliet ? NameEntry(f.longName) : Bytes();
      const auto size = static_cast<std::uint32_t>(f.content.size());
      if (!f.split) {
        records += Record(lbas_[i], size, 0, name, use);
        continue;
      }
      records += Record(lbas_[i], kSector, kMoreExtentsFlag, name, use);
      records += Record(lbas_[i] + 2, size - static_cast<std::uint32_t>(kSector), 0, name, use);
    }
    return records;
  }

  void PutSector(std::uint32_t lba, const Bytes& bytes) {
    image_.replace(std::size_t{lba} * kSector, bytes.size(), bytes);
  }

  std::vector<IsoFile> files_;
  IsoOptions options_;
  std::vector<std::string> dirs_;
  std::vector<std::uint32_t> lbas_;
  std::uint32_t primaryRoot_ = 0, jolietRoot_ = 0;
  Bytes image_;
};

inline Bytes IsoOf(const std::vector<IsoFile>& files, IsoOptions options = {}) {
  return IsoWriter(files, options).Write();
}

}  // namespace kartolov::iso_build
