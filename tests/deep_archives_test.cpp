// The archives deep mode reads through libarchive (7z, tar, ar, cpio, RPM, LHA, xar): what each
// hands over, by which names, once per archive, within the allowance, and what it says of a
// damaged one. The archives are written here by libarchive's own writers (LHA and RPM, which it
// does not write, are laid out byte by byte).

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/archive/archive_readers.h"
#include "deep_test_support.h"
#include "deflate64_support.h"
#include "picture_support.h"
#include "rar_support.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using test::Bytes;
using test::Le16;
using test::Le32;
using test::View;
using namespace std::string_literals;

struct File {
  std::string path;
  Bytes bytes;
};

// n bytes of a small alphabet in no short period: they pack, but not to almost nothing.
Bytes Varied(std::size_t n, std::uint32_t seed = 1) {
  Bytes bytes;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    bytes += static_cast<char>('a' + (seed >> 16) % 16);
  }
  return bytes;
}

la_ssize_t Append(struct archive*, void* out, const void* buffer, std::size_t length) {
  static_cast<Bytes*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

void AddEntry(struct archive* a, const std::string& path, unsigned type, const Bytes& bytes) {
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, path.c_str());
  archive_entry_set_filetype(entry, type);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  if (type == AE_IFLNK) archive_entry_set_symlink(entry, "elsewhere");
  if (archive_write_header(a, entry) == ARCHIVE_OK && !bytes.empty()) {
    EXPECT_EQ(archive_write_data(a, bytes.data(), bytes.size()),
              static_cast<la_ssize_t>(bytes.size()));
  }
  archive_entry_free(entry);
}

using SetFormat = int (*)(struct archive*);

// The files as libarchive writes them in the format, with the options given, after a directory
// and a symbolic link where withOthers asks for them (formats that hold only files refuse them).
Bytes Archived(SetFormat format, const char* options, const std::vector<File>& files,
               bool withOthers = true, SetFormat filter = nullptr) {
  Bytes out;
  struct archive* a = archive_write_new();
  EXPECT_EQ(format(a), ARCHIVE_OK);
  if (filter != nullptr) {
    EXPECT_EQ(filter(a), ARCHIVE_OK);
  }
  if (options != nullptr) {
    EXPECT_EQ(archive_write_set_options(a, options), ARCHIVE_OK) << options;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, Append, nullptr), ARCHIVE_OK);
  if (withOthers) {
    AddEntry(a, "photos", AE_IFDIR, "");
    AddEntry(a, "photos/link", AE_IFLNK, "");
  }
  for (const File& file : files) AddEntry(a, file.path, AE_IFREG, file.bytes);
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  return out;
}

struct Report {
  RecordingSink sink;
  std::vector<std::size_t> reportedAt;
};

Report OpenEverywhere(const DeepContainer& container, const Bytes& data,
                      std::size_t allowance = std::size_t{1} << 30) {
  Report report;
  report.sink.allowance = allowance;
  const Bytes signature(container.Signature.begin(), container.Signature.end());
  const auto reader = container.MakeReader(View(data));
  report.reportedAt = OpenAtEverySignature(*reader, data, signature, report.sink);
  return report;
}

constexpr DeepContainer k7z{"7z", k7zSignature, Make7zReader};
constexpr DeepContainer kTar{"tar", kTarSignature, MakeTarReader};
constexpr DeepContainer kAr{"ar", kArSignature, MakeArReader};
constexpr DeepContainer kNewc{"cpio", kCpioNewcSignature, MakeCpioReader};
constexpr DeepContainer kOdc{"cpio", kCpioOdcSignature, MakeCpioReader};
constexpr DeepContainer kRpm{"rpm", kRpmSignature, MakeRpmReader};
constexpr DeepContainer kLha{"lha", kLhaSignature, MakeLhaReader};
constexpr DeepContainer kXar{"xar", kXarSignature, MakeXarReader};
constexpr DeepContainer kRar5{"rar", kRar5Signature, MakeRar5Reader};

// libarchive reads and writes xar only where it was built with an XML library (not on Windows).
bool LibarchiveHasXar() {
  struct archive* a = archive_read_new();
  const bool has = archive_read_support_format_xar(a) == ARCHIVE_OK;
  archive_read_free(a);
  return has;
}

const std::vector<File> kFiles = {{"photos/a.png", "\x89PNG pretend " + Varied(40000, 3)},
                                  {"photos/b.bmp", "BM pretend " + Varied(30000, 5)},
                                  {"readme", Varied(500, 7)}};
const std::vector<File> kFlatFiles = {{"a.png", kFiles[0].bytes}, {"b.bmp", kFiles[1].bytes}};

std::vector<std::string> StepsOf(const std::string& prefix, const std::vector<File>& files) {
  std::vector<std::string> steps;
  for (const File& file : files) steps.push_back(prefix + ":" + file.path);
  return steps;
}

// Every format and coding libarchive writes, after junk and with what follows: each file handed
// over whole, by its path, and the archive opened once however often its signature recurs.
TEST(ArchiveReaders, HandOverEachFileByItsPathOnce) {
  struct Case {
    const char* name;
    const DeepContainer& container;
    SetFormat format;
    const char* options;
    std::vector<File> files;
    bool withOthers = true;
  } cases[] = {
      {"7z LZMA2", k7z, archive_write_set_format_7zip, "7zip:compression=lzma2", kFiles},
      {"7z LZMA", k7z, archive_write_set_format_7zip, "7zip:compression=lzma1", kFiles},
      {"7z PPMd", k7z, archive_write_set_format_7zip, "7zip:compression=ppmd", kFiles},
      {"7z BZip2", k7z, archive_write_set_format_7zip, "7zip:compression=bzip2", kFiles},
      {"7z Deflate", k7z, archive_write_set_format_7zip, "7zip:compression=deflate", kFiles},
      {"7z Copy", k7z, archive_write_set_format_7zip, "7zip:compression=store", kFiles},
      {"ustar", kTar, archive_write_set_format_ustar, nullptr, kFiles},
      {"GNU tar", kTar, archive_write_set_format_gnutar, nullptr, kFiles},
      {"pax, a long name",
       kTar,
       archive_write_set_format_pax,
       nullptr,
       {{std::string(150, 'd') + "/deep.png", kFiles[0].bytes}, kFiles[2]}},
      {"cpio newc", kNewc, archive_write_set_format_cpio_newc, nullptr, kFiles},
      {"cpio odc", kOdc, archive_write_set_format_cpio, nullptr, kFiles},
      {"ar", kAr, archive_write_set_format_ar_svr4, nullptr, kFlatFiles, false},
      {"xar", kXar, archive_write_set_format_xar, nullptr, kFiles},
  };
  const Bytes junk = "junk before the archive " + Bytes(300, '\0');
  for (const Case& c : cases) {
    if (&c.container == &kXar && !LibarchiveHasXar()) continue;
    const Bytes archive = Archived(c.format, c.options, c.files, c.withOthers);
    const Report report = OpenEverywhere(c.container, junk + archive + "junk after");
    EXPECT_EQ(report.reportedAt.size(), 1u) << c.name;
    EXPECT_EQ(Steps(report.sink.streams), StepsOf(c.container.Name, c.files)) << c.name;
    for (std::size_t i = 0; i < c.files.size() && i < report.sink.streams.size(); ++i) {
      EXPECT_TRUE(report.sink.streams[i].bytes == c.files[i].bytes)
          << c.name << " " << i << ": " << report.sink.streams[i].bytes.size() << " bytes";
      EXPECT_GE(report.sink.streams[i].place, junk.size()) << c.name << " " << i;
    }
    EXPECT_TRUE(report.sink.unread.empty()) << c.name;
    EXPECT_TRUE(report.sink.notOpened.empty()) << c.name;
  }
}

TEST(ArchiveReaders, NameADebianPackagesMembersDeb) {
  const std::vector<File> members = {
      {"debian-binary", "2.0\n"}, {"control.tar.xz", Varied(100)}, {"data.tar.xz", Varied(900)}};
  const Report deb =
      OpenEverywhere(kAr, Archived(archive_write_set_format_ar_svr4, nullptr, members, false));
  EXPECT_EQ(Steps(deb.sink.streams), StepsOf("deb", members));
  const Report ar =
      OpenEverywhere(kAr, Archived(archive_write_set_format_ar_svr4, nullptr, kFlatFiles, false));
  EXPECT_EQ(Steps(ar.sink.streams), StepsOf("ar", kFlatFiles));
}

// An RPM: its lead, an empty signature header and header, and a gzip-compressed cpio payload.
TEST(ArchiveReaders, HandOverAnRpmsPayloadFilesByPath) {
  const Bytes emptyHeader = "\x8E\xAD\xE8\x01"s + Le32(0) + Be32(0) + Be32(0);
  Bytes lead = "\xED\xAB\xEE\xDB\x03\x00"s + Bytes(90, '\0');
  lead[78 + 1] = 5;  // a signature in header form
  const std::vector<File> files = {{"./usr/share/icons/x.png", kFiles[0].bytes}};
  const Bytes payload = Archived(archive_write_set_format_cpio_newc, nullptr, files, false,
                                 archive_write_add_filter_gzip);
  const Report report = OpenEverywhere(kRpm, lead + emptyHeader + emptyHeader + payload);
  EXPECT_EQ(Steps(report.sink.streams), std::vector<std::string>{"rpm:usr/share/icons/x.png"});
  ASSERT_EQ(report.sink.streams.size(), 1u);
  EXPECT_TRUE(report.sink.streams[0].bytes == kFiles[0].bytes);
  EXPECT_TRUE(report.sink.unread.empty());
}

std::uint16_t Crc16(const Bytes& bytes) {
  std::uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// An LHA member of level 0, stored (-lh0-): its header's size and checksum, the method, the
// sizes, time, attribute, level, the name and the data's CRC-16.
Bytes LhaStored(const std::string& name, const Bytes& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  const Bytes fields = "-lh0-"s + Le32(size) + Le32(size) + Le32(0x21210000) + "\x20\x00"s +
                       static_cast<char>(name.size()) + name + Le16(Crc16(data));
  unsigned sum = 0;
  for (const char c : fields) sum += static_cast<std::uint8_t>(c);
  return static_cast<char>(fields.size()) + Bytes(1, static_cast<char>(sum)) + fields + data;
}

TEST(ArchiveReaders, HandOverStoredLhaMembers) {
  const Bytes archive =
      LhaStored("a.png", kFiles[0].bytes) + LhaStored("b.bmp", kFiles[1].bytes) + Bytes(1, '\0');
  const Report report = OpenEverywhere(kLha, "junk" + archive);
  EXPECT_EQ(report.reportedAt.size(), 1u);
  EXPECT_EQ(Steps(report.sink.streams), StepsOf("lha", kFlatFiles));
  ASSERT_EQ(report.sink.streams.size(), 2u);
  EXPECT_TRUE(report.sink.streams[1].bytes == kFiles[1].bytes);
  EXPECT_TRUE(report.sink.unread.empty());
}

std::uint32_t Crc32(const Bytes& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A 7z whose header is packed by one AES-256 coder (7-Zip's -mhe): the signature header, 16
// bytes of ciphertext, and the encoded header that describes them.
Bytes SevenZipWithEncryptedHeader() {
  const Bytes packed(16, '\x5A');
  const Bytes aes = "\x06\xF1\x07\x01"s;
  const Bytes encoded = "\x17"s + "\x06\x00\x01\x09\x10\x00"s +  // one packed stream of 16 bytes
                        "\x07\x0B\x01\x00"s + "\x01\x24"s + aes + "\x02\x00\x00"s +
                        "\x0C\x10\x00\x00"s;  // unpacked to 16 bytes
  const Bytes next = Le32(static_cast<std::uint32_t>(packed.size())) + Le32(0) +
                     Le32(static_cast<std::uint32_t>(encoded.size())) + Le32(0) +
                     Le32(Crc32(encoded));
  return "7z\xBC\xAF\x27\x1C\x00\x04"s + Le32(Crc32(next)) + next + packed + encoded;
}

// A folder of a 7z built here: its files one after another, copied or packed by Deflate64 (in
// stored blocks: no library encodes it, and libarchive decodes no Deflate64 at all).
struct SevenZipFolder {
  bool deflate64 = false;
  std::vector<File> files;
};

Bytes SevenZipNumber(std::uint64_t value) {
  return "\xFF"s + Le32(static_cast<std::uint32_t>(value)) + Le32(0);
}

Bytes Deflate64Stored(const Bytes& content) {
  test::Deflate64Writer writer;
  for (std::size_t at = 0; at < content.size(); at += 60000)
    writer.Stored(content.substr(at, 60000), at + 60000 >= content.size());
  return writer.Take();
}

// A 7z of the folders (one coder each, as 7-Zip leaves them when files are added to an archive
// with another coder), its plain header naming every file.
Bytes SevenZipOf(const std::vector<SevenZipFolder>& folders) {
  Bytes packed, packSizes, coders, unpackSizes, streams, streamSizes, names;
  std::size_t files = 0;
  for (const SevenZipFolder& folder : folders) {
    Bytes content;
    for (const File& file : folder.files) {
      content += file.bytes;
      if (&file != &folder.files.back()) streamSizes += SevenZipNumber(file.bytes.size());
      for (const char c : file.path) names += Bytes{c, '\0'};
      names += "\0\0"s;
    }
    const Bytes stream = folder.deflate64 ? Deflate64Stored(content) : content;
    packed += stream;
    packSizes += SevenZipNumber(stream.size());
    coders += folder.deflate64 ? "\x01\x03\x04\x01\x09"s : "\x01\x01\x00"s;
    unpackSizes += SevenZipNumber(content.size());
    streams += SevenZipNumber(folder.files.size());
    files += folder.files.size();
  }
  const Bytes count = SevenZipNumber(folders.size());
  const Bytes header = "\x01\x04"s + "\x06\x00"s + count + "\x09"s + packSizes + "\x00"s +
                       "\x07\x0B"s + count + "\x00"s + coders + "\x0C"s + unpackSizes + "\x00"s +
                       "\x08\x0D"s + streams + "\x09"s + streamSizes + "\x00"s + "\x00"s + "\x05"s +
                       SevenZipNumber(files) + "\x11"s + SevenZipNumber(names.size() + 1) +
                       "\x00"s + names + "\x00"s + "\x00"s;
  const Bytes next = Le32(static_cast<std::uint32_t>(packed.size())) + Le32(0) +
                     Le32(static_cast<std::uint32_t>(header.size())) + Le32(0) +
                     Le32(Crc32(header));
  return "7z\xBC\xAF\x27\x1C\x00\x04"s + Le32(Crc32(next)) + next + packed + header;
}

// libarchive decodes no Deflate64 and stops at the first such folder: the 7z reader decodes
// them and hands them to it stored, so that every file of every folder comes out by its name.
TEST(ArchiveReaders, ReadEveryFolderOfA7zWithDeflate64Ones) {
  const File a{"a.png", Varied(70000, 3)}, b{"b/b.bmp", Varied(30000, 5)};
  const File c{"c.gif", Varied(20000, 7)}, d{"d.svg", Varied(500, 9)};
  struct Case {
    const char* name;
    std::vector<SevenZipFolder> folders;
  } cases[] = {
      {"Deflate64 alone", {{true, {a, b}}}},
      {"Copy, Deflate64, Copy", {{false, {a}}, {true, {b, c}}, {false, {d}}}},
      {"Deflate64 twice, then Copy", {{true, {a}}, {true, {b}}, {false, {c, d}}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Report report = OpenEverywhere(k7z, SevenZipOf(test.folders));
    std::vector<File> files;
    for (const SevenZipFolder& folder : test.folders)
      files.insert(files.end(), folder.files.begin(), folder.files.end());
    ASSERT_EQ(report.sink.streams.size(), files.size());
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(report.sink.streams[i].step, "7z:" + files[i].path);
      EXPECT_TRUE(report.sink.streams[i].bytes == files[i].bytes) << files[i].path;
      decoded += files[i].bytes.size();
    }
    EXPECT_EQ(report.sink.decoded, decoded);
    EXPECT_TRUE(report.sink.unread.empty());
    EXPECT_TRUE(report.sink.notOpened.empty());
  }
}

// The Deflate64 folders are decoded no further than one stream may be, all of them together.
TEST(ArchiveReaders, DecodeA7zsDeflate64FoldersWithinTheAllowance) {
  const File a{"a.png", Varied(4000, 3)}, b{"b.bmp", Varied(100000, 5)};
  const Report report = OpenEverywhere(k7z, SevenZipOf({{true, {a}}, {true, {b}}}), 10000);
  ASSERT_GE(report.sink.streams.size(), 1u);
  EXPECT_TRUE(report.sink.streams[0].bytes == a.bytes);
  EXPECT_LE(report.sink.decoded, 10000u);
  EXPECT_EQ(report.sink.unread.count(Unread::kStreamCut), 1u);
}

TEST(ArchiveReaders, SayA7zWithAnEncryptedHeaderIsNotOpened) {
  const Report report = OpenEverywhere(k7z, SevenZipWithEncryptedHeader());
  EXPECT_TRUE(report.sink.streams.empty());
  EXPECT_EQ(report.sink.notOpened, std::set<std::string>{"7z (AES-256)"});
  EXPECT_TRUE(report.sink.unread.empty());
}

// RAR 5 archives of stored files, laid out here: their files handed over by their paths, those
// before a damage, and an encrypted file or encrypted headers named as not opened.
TEST(ArchiveReaders, ReadRar5Archives) {
  using Rar = test::Rar5Writer;
  const std::vector<Rar::Entry> entries = {{"photos", "", true},
                                           {"photos/a.png", kFiles[0].bytes},
                                           {"photos/b.bmp", kFiles[1].bytes},
                                           {"readme", kFiles[2].bytes}};
  const Bytes rar = Rar::Archive(entries);
  Bytes badCrc = rar;
  badCrc[rar.find("photos/b.bmp") - 20] ^= 0x01;  // a field of the second file's header
  const std::vector<Rar::Entry> sealed = {{"a.png", kFiles[0].bytes},
                                          {"b.png", kFiles[1].bytes, false, true},
                                          {"c.bmp", kFiles[2].bytes}};
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::string> steps;
    std::multiset<Unread> unread;
    std::set<std::string> notOpened;
  } cases[] = {
      {"stored, after junk", "junk before " + rar + "junk after", StepsOf("rar", kFiles), {}, {}},
      {"cut in its second file",
       rar.substr(0, rar.find(kFiles[1].bytes) + 1000),
       {"rar:photos/a.png"},
       {Unread::kBroken},
       {}},
      {"a header's CRC wrong", badCrc, {"rar:photos/a.png"}, {Unread::kBroken}, {}},
      {"an encrypted file",
       Rar::Archive(sealed),
       {"rar:a.png", "rar:c.bmp"},
       {},
       {"rar (AES-256)"}},
      {"its first file encrypted",
       Rar::Archive({sealed[1], sealed[2]}),
       {"rar:c.bmp"},
       {},
       {"rar (AES-256)"}},
      {"encrypted headers", Rar::WithEncryptedHeaders(), {}, {}, {"rar (AES-256)"}},
  };
  std::map<std::string, Bytes> files;
  for (const auto& entry : entries) files["rar:" + entry.name] = entry.bytes;
  for (const auto& entry : sealed) files["rar:" + entry.name] = entry.bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = OpenEverywhere(kRar5, c.data);
    EXPECT_EQ(report.reportedAt.size(), 1u);
    EXPECT_EQ(Steps(report.sink.streams), c.steps);
    for (const auto& stream : report.sink.streams)
      EXPECT_TRUE(stream.bytes == files[stream.step]) << stream.step;
    EXPECT_EQ(report.sink.unread, c.unread);
    EXPECT_EQ(report.sink.notOpened, c.notOpened);
  }
}

// Signatures met by chance in text, hex digits or packed data: nothing reported.
TEST(ArchiveReaders, RefuseWhatIsNoArchive) {
  struct Case {
    const char* name;
    const DeepContainer& container;
    Bytes data;
  } cases[] = {
      {"cpio odc in hex digits", kOdc, "{\\pict\\pngblip 89504e470d0a070707" + Bytes(200, 'a')},
      {"cpio newc in hex digits", kNewc, "070701" + Bytes(300, 'f')},
      {"cpio newc whose name runs on", kNewc, "070701" + Bytes(104, '0') + "name without end"},
      {"LHA in a shell line", kLha, "run ls -lh /tmp and look"},
      {"tar in text", kTar, Bytes(257, ' ') + "ustar is a tar format" + Bytes(300, ' ')},
      {"ar's signature alone", kAr, "!<arch>\n"},
      {"RPM's lead alone", kRpm, "\xED\xAB\xEE\xDB" + Bytes(200, '\0')},
      {"xar's signature in text", kXar, "xar! said the cat" + Bytes(100, ' ')},
  };
  for (const Case& c : cases) {
    const Report report = OpenEverywhere(c.container, c.data);
    EXPECT_TRUE(report.reportedAt.empty()) << c.name;
    EXPECT_TRUE(report.sink.ReportedNothing()) << c.name;
  }
}

// A damaged archive: what came before the damage handed over, and the damage said where it left
// something unread: not in a tar, whose files lie whole in the data, searched there in any case.
TEST(ArchiveReaders, GiveWhatCameBeforeTheDamageAndSaySo) {
  const Bytes tar = Archived(archive_write_set_format_ustar, nullptr, kFiles);
  const std::size_t secondData = tar.find(kFiles[1].bytes.substr(0, 20));
  const Report cut = OpenEverywhere(kTar, tar.substr(0, secondData + 1000));
  ASSERT_FALSE(cut.sink.streams.empty());
  EXPECT_TRUE(cut.sink.streams[0].bytes == kFiles[0].bytes);
  EXPECT_EQ(Steps(cut.sink.streams)[0], "tar:photos/a.png");
  EXPECT_TRUE(cut.sink.unread.empty());

  if (LibarchiveHasXar()) {
    const Bytes xar = Archived(archive_write_set_format_xar, nullptr, kFiles);
    const Report cutXar = OpenEverywhere(kXar, xar.substr(0, xar.size() - 100));
    EXPECT_EQ(cutXar.sink.unread, std::multiset{Unread::kBroken});
  }

  const Bytes sevenZip = Archived(archive_write_set_format_7zip, nullptr, kFiles);
  const Report noHeader = OpenEverywhere(k7z, sevenZip.substr(0, sevenZip.size() - 10));
  EXPECT_TRUE(noHeader.sink.streams.empty());
  EXPECT_EQ(noHeader.sink.unread, std::multiset{Unread::kBroken});
}

// A 7z of a long run of zeros stops at the allowance, and its later files, whose skipping would
// decode the run whole, are left; a tar's next file is read with the allowance that is left.
TEST(ArchiveReaders, StopABombAtTheAllowance) {
  const std::vector<File> bomb = {{"zeros.bmp", Bytes(32 << 20, '\0')}, {"next", Varied(100)}};
  const Report sevenZip = OpenEverywhere(
      k7z, Archived(archive_write_set_format_7zip, "7zip:compression=lzma2", bomb), 1 << 20);
  ASSERT_EQ(sevenZip.sink.streams.size(), 1u);
  EXPECT_TRUE(sevenZip.sink.streams[0].bytes == Bytes(1 << 20, '\0'));
  EXPECT_EQ(sevenZip.sink.decoded, std::size_t{1} << 20);
  EXPECT_EQ(sevenZip.sink.unread, std::multiset{Unread::kStreamCut});

  // The tar's files past the allowance lie whole in the data, searched there without their names.
  const Report tar = OpenEverywhere(kTar, Archived(archive_write_set_format_ustar, nullptr, kFiles),
                                    kFiles[0].bytes.size() + 100);
  EXPECT_EQ(Steps(tar.sink.streams),
            (std::vector<std::string>{"tar:photos/a.png", "tar:photos/b.bmp"}));
  EXPECT_EQ(tar.sink.streams[1].bytes.size(), 100u);
  EXPECT_TRUE(tar.sink.unread.empty());
}

// Deep mode as a whole: a BMP that 7z's LZMA2 stored in chunks lies in the file across their
// headers; the one written is the decoded one, once. A tar's PNG, found in the file and in the
// tar's stream, is written once.
TEST(ArchiveReaders, WriteAPictureStoredAcrossChunkHeadersOnceAsItWas) {
  const Bytes bmp = test::BenchPicture(bench::MakeBmp, 200, 150);  // noise: stored chunks
  ASSERT_GT(bmp.size(), std::size_t{1} << 16);                     // more than one chunk
  const Bytes sevenZip =
      Archived(archive_write_set_format_7zip, "7zip:compression=lzma2", {{"noise.bmp", bmp}});
  ASSERT_NE(sevenZip.find(bmp.substr(0, 1000)), Bytes::npos) << "stored as it is";
  std::string notes;
  EXPECT_EQ(text_test::WrittenByDeepMode(sevenZip, &notes),
            (std::map<std::string, Bytes>{{"Pic001.bmp", bmp}}));
  const Bytes png = test::Png(64, 48);
  const Bytes tar = Archived(archive_write_set_format_ustar, nullptr, {{"icons/x.png", png}});
  std::vector<PictureRecord> records;
  EXPECT_EQ(text_test::WrittenByDeepMode(tar, &notes, &records),
            (std::map<std::string, Bytes>{{"Pic001.png", png}}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].details.in, std::vector<std::string>{"tar:icons/x.png"});
  EXPECT_TRUE(records[0].details.alsoAt.empty()) << "the file's bytes searched in the data too";
}

// The files of a tar, ar or cpio archive lie in it as they are: each is searched once, through
// its stream, which names it; a picture of a file the archive's reading does not hand over (cut
// short by the data's end) is found in the data, without a name.
TEST(ArchiveReaders, SearchEachStoredFileOnceThroughItsStep) {
  const Bytes png = test::Png(64, 48), other = test::Png(32, 24);
  const std::vector<File> files = {{"a.png", png}, {"b.png", other + Varied(3000)}};
  struct Case {
    const char* name;
    SetFormat format;
    const char* prefix;
  } cases[] = {
      {"ustar", archive_write_set_format_ustar, "tar"},
      {"ar", archive_write_set_format_ar_svr4, "ar"},
      {"cpio newc", archive_write_set_format_cpio_newc, "cpio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes archive = Archived(c.format, nullptr, files, false);
    const Bytes cut = archive.substr(0, archive.find(other) + other.size() + 100);
    std::string notes;
    std::vector<PictureRecord> records;
    EXPECT_EQ(text_test::WrittenByDeepMode(cut, &notes, &records),
              (std::map<std::string, Bytes>{{"Pic001.png", png}, {"Pic002.png", other}}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].details.in, std::vector<std::string>{std::string(c.prefix) + ":a.png"});
    EXPECT_TRUE(records[0].details.alsoAt.empty());
    EXPECT_TRUE(records[1].details.in.empty());
    EXPECT_EQ(records[1].offset, archive.find(other));
  }
}

// Deep mode as a whole: a PNG stored in a RAR 5 archive, found in the file and in the file's
// stream, is written once, with its step.
TEST(ArchiveReaders, WriteAPictureOfAStoredRarOnceWithItsStep) {
  const Bytes png = test::Png(64, 48);
  const Bytes rar = test::Rar5Writer::Archive({{"icons", "", true}, {"icons/x.png", png}});
  std::string notes;
  std::vector<PictureRecord> records;
  EXPECT_EQ(text_test::WrittenByDeepMode(rar, &notes, &records),
            (std::map<std::string, Bytes>{{"Pic001.png", png}}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].details.in, std::vector<std::string>{"rar:icons/x.png"});
  EXPECT_TRUE(notes.empty()) << notes;
}

// A tar header that zstd stores as it is begins no file: what follows it in the compressed
// stream is crossed by zstd's block headers. The picture is written once, from the decoded tar.
TEST(ArchiveReaders, TakeNoFileFromATarHeaderLyingInACompressedStream) {
  const Bytes bmp = test::BenchPicture(bench::MakeBmp, 300, 200);  // noise: raw zstd blocks
  ASSERT_GT(bmp.size(), std::size_t{1} << 17);                     // more than one block
  const Bytes zst = Archived(archive_write_set_format_ustar, nullptr, {{"noise.bmp", bmp}}, true,
                             archive_write_add_filter_zstd);
  ASSERT_NE(zst.find("ustar"), Bytes::npos) << "the tar header lies as it is";
  std::string notes;
  std::vector<PictureRecord> records;
  EXPECT_EQ(text_test::WrittenByDeepMode(zst, &notes, &records),
            (std::map<std::string, Bytes>{{"Pic001.bmp", bmp}}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].details.in, (std::vector<std::string>{"zstd:", "tar:noise.bmp"}));
}

// ar pads a file of odd length with a newline, which an SVG measured in the data takes in as
// its trailing white space: the file is written once, as the archive holds it.
TEST(ArchiveReaders, WriteAFileOnceWithoutThePaddingAfterIt) {
  Bytes svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
      "<rect width=\"8\" height=\"8\" fill=\"#c0ffee\"/></svg>";
  if (svg.size() % 2 == 0) svg.insert(svg.size() - 6, " ");
  ASSERT_EQ(svg.size() % 2, 1u);
  const Bytes ar = Archived(archive_write_set_format_ar_svr4, nullptr, {{"a.svg", svg}}, false);
  ASSERT_NE(ar.find(svg + "\n"), Bytes::npos) << "padded as ar pads";
  std::string notes;
  EXPECT_EQ(text_test::WrittenByDeepMode(ar, &notes),
            (std::map<std::string, Bytes>{{"Pic001.svg", svg}}));
}

}  // namespace
}  // namespace kartolov::deep
