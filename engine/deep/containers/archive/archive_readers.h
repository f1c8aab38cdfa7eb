#pragma once
// The archives deep mode reads through libarchive, each found by its signature wherever it lies:
// 7z, tar (ustar, GNU, pax), ar (Debian packages among them), cpio (newc, crc, odc), RPM, RAR
// (v4 and v5), LHA and xar. Each archive is read once, however often its signature recurs in it
// (tar's at every member), and each of its files is handed over as a stream named by its path.

#include <cstdint>
#include <memory>

#include "deep/containers/archive/sevenzip_layout.h"
#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kTarSignature[] = {'u', 's', 't', 'a', 'r'};  // at 257 in a header
inline constexpr std::uint8_t kArSignature[] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
inline constexpr std::uint8_t kCpioNewcSignature[] = {'0', '7', '0', '7', '0', '1'};
inline constexpr std::uint8_t kCpioCrcSignature[] = {'0', '7', '0', '7', '0', '2'};
inline constexpr std::uint8_t kCpioOdcSignature[] = {'0', '7', '0', '7', '0', '7'};
inline constexpr std::uint8_t kRpmSignature[] = {0xED, 0xAB, 0xEE, 0xDB};  // the lead's magic
inline constexpr std::uint8_t kRar4Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
inline constexpr std::uint8_t kRar5Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
inline constexpr std::uint8_t kLhaSignature[] = {'-', 'l', 'h'};  // at 2 in a header: "-lh5-"
inline constexpr std::uint8_t kXarSignature[] = {'x', 'a', 'r', '!'};

std::unique_ptr<ContainerReader> Make7zReader(ByteView data);
std::unique_ptr<ContainerReader> MakeTarReader(ByteView data);
std::unique_ptr<ContainerReader> MakeArReader(ByteView data);
std::unique_ptr<ContainerReader> MakeCpioReader(ByteView data);
std::unique_ptr<ContainerReader> MakeRpmReader(ByteView data);
std::unique_ptr<ContainerReader> MakeRar4Reader(ByteView data);
std::unique_ptr<ContainerReader> MakeRar5Reader(ByteView data);
std::unique_ptr<ContainerReader> MakeLhaReader(ByteView data);
std::unique_ptr<ContainerReader> MakeXarReader(ByteView data);

}  // namespace kartolov::deep
