// kartolov-cli.exe opens the archives and compressed streams deep mode reads with the libraries
// built for Windows: the picture inside each is written byte for byte.

#include <windows.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "picture_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

using Configure = int (*)(struct archive*);

// One file, "pictures/a.png", archived by libarchive's writer in the format and filter given.
Bytes Archived(Configure format, Configure filter, const char* options, const Bytes& png) {
  struct archive* a = archive_write_new();
  EXPECT_EQ(format(a), ARCHIVE_OK);
  // The 7z cases pass no filter: that format compresses its own contents, and the method is chosen
  // through the options instead.
  if (filter != nullptr) {
    EXPECT_EQ(filter(a), ARCHIVE_OK);
  }
  if (options != nullptr) {
    EXPECT_EQ(archive_write_set_options(a, options), ARCHIVE_OK);
  }
  // A last block of 1 byte keeps libarchive from padding the end of the archive to a full block.
  archive_write_set_bytes_in_last_block(a, 1);
  // The picture is noise and may not shrink, so the buffer holds all of it and 64 KiB more for
  // headers and trailers. It mustn't be resized while the writer holds its address.
  Bytes out(png.size() + (1 << 16), '\0');
  std::size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "pictures/a.png");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  // The size has to be known before the header is written, since a tar header records it ahead of
  // the data.
  archive_entry_set_size(entry, static_cast<la_int64_t>(png.size()));
  EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
  EXPECT_EQ(archive_write_data(a, png.data(), png.size()), static_cast<la_ssize_t>(png.size()));
  archive_entry_free(entry);
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  // Closing flushes the coder and writes the archive's end, so used is final just after it.
  out.resize(used);
  return out;
}

// Runs kartolov-cli.exe, built beside this test, in folder cwd; its exit status.
DWORD RunCli(const fs::path& cwd, const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // CreateProcessW may write into its command line, so this is a string of its own and not a
  // constant.
  std::wstring line =
      L"\"" + (fs::path(self).parent_path() / L"kartolov-cli.exe").wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      cwd.wstring().c_str(), &startup, &process))
    return GetLastError();
  CloseHandle(process.hThread);
  // If the minute runs out, the status read below is STILL_ACTIVE, 259, and the caller's check for
  // 0 fails.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status;
}

Bytes ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads raw characters without skipping white space. A file that can't be opened gives empty
  // Bytes, so a missing picture shows up as a failed comparison.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(CliExeContainers, WritesThePictureInsideEachArchiveAndStream) {
  const Bytes png = Png(300, 200);  // noise: stored as it is where a coder finds nothing to pack
  struct Case {
    const char* file;
    Configure format;
    Configure filter;
    const char* options;
  } cases[] = {
      {"a.tar.xz", archive_write_set_format_ustar, archive_write_add_filter_xz, nullptr},
      {"a.tar.bz2", archive_write_set_format_ustar, archive_write_add_filter_bzip2, nullptr},
      {"a.tar.zst", archive_write_set_format_ustar, archive_write_add_filter_zstd, nullptr},
      {"a.cpio.lz4", archive_write_set_format_cpio_newc, archive_write_add_filter_lz4, nullptr},
      {"a.7z", archive_write_set_format_7zip, nullptr, "7zip:compression=lzma2"},
      {"ppmd.7z", archive_write_set_format_7zip, nullptr, "7zip:compression=ppmd"},
  };
  ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes archive = Archived(c.format, c.filter, c.options, png);
    // The stream is a temporary, closed at the end of this statement, so the archive is complete
    // on disk before the program opens it.
    std::ofstream(scratch / c.file, std::ios::binary).write(archive.data(), archive.size());
    const std::wstring name = fs::path(c.file).wstring();
    EXPECT_EQ(RunCli(scratch.path(), L"-q -o out " + name), 0u);
    // The output folder bears the input's name, which keeps the cases apart in one scratch folder.
    const fs::path folder = scratch / "out" / c.file;
    EXPECT_EQ(ReadAll(folder / "Pic001.png"), png);
    // A second picture would mean that the same one was written twice or that something else was
    // taken for a picture.
    EXPECT_FALSE(fs::exists(folder / "Pic002.png"));
  }
}

}  // namespace
}  // namespace kartolov::test
