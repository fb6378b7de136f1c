// The version reader against real and synthetic ELF files.
#include "file_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "probix_dlg.h"
#include "ui_ops.h"

namespace probix {
namespace {

// A file that cannot be opened yields an empty vector, since the stream iterator then starts at
// its end.
std::vector<char> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::string TempFile(const std::vector<char> &bytes) {
  // The serial number, together with the process ID, gives each call its own file name, so two
  // writes in one run, or two test processes sharing the directory, never overwrite each other.
  static int serial = 0;
  const std::string path =
      ::testing::TempDir() + "probix_version_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the path is handed out.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Reads a file's fixed file information the way the dialog does.
std::optional<FixedFileInfo> ReadFixedInfo(const std::string &path) {
  // The same three steps as the dialog: ask the size (0 means no resource), fill a block of that
  // size, then look up the root "\\" for the fixed information.
  const uint32_t size = GetFileVersionInfoSize(path);
  if (size == 0) return std::nullopt;
  EXPECT_LE(size, kMaxVersionResource);
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfo(path, size, block.data())) return std::nullopt;
  const void *value = nullptr;
  uint32_t length = 0;
  if (!VerQueryValue(block.data(), size, "\\", &value, &length)) return std::nullopt;
  // The length must be exactly one FixedFileInfo, or the memcpy below would read past what the
  // lookup vouched for.
  EXPECT_EQ(length, sizeof(FixedFileInfo));
  FixedFileInfo info;
  // Copied into a local because value points into block, which is freed when this function
  // returns.
  std::memcpy(&info, value, sizeof info);
  return info;
}

TEST(FileVersion, LibraryCarriesItsVersionNote) {
  const auto info = ReadFixedInfo(QELNET_FILE);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->signature, 0xFEEF04BDu);
  // fileVersionMS 0x00030000 gives 3 and 0, and fileVersionLS 0x000E03FF gives 14 and 1023, hence
  // "3.0.14.1023".
  EXPECT_EQ(info->fileVersionMS, 0x00030000u);
  EXPECT_EQ(info->fileVersionLS, 0x000E03FFu);
  EXPECT_EQ(FormatLibVersion(*info), "3.0.14.1023");
}

TEST(FileVersion, LaterLibrariesOfTheTestsAreVersion32) {
  for (const char *path : {QELX_FILE, QELX_NOOPENX_FILE}) {
    const auto info = ReadFixedInfo(path);
    ASSERT_TRUE(info.has_value()) << path;
    EXPECT_EQ(FormatLibVersion(*info), "3.2");
  }
}

TEST(FileVersion, FilesWithoutANoteHaveNoResource) {
  const std::string dir = ::testing::TempDir();
  // The running test binary (an ELF without the note), a missing path, a directory, an empty file,
  // a file holding only the ELF magic, and a short file that starts with MZ.
  for (const std::string &path :
       {std::string("/proc/self/exe"), std::string("/nonexistent/libQELnet.so"), dir, TempFile({}),
        TempFile({'\x7f', 'E', 'L', 'F'}), TempFile({'M', 'Z', 0, 0})}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(GetFileVersionInfoSize(path), 0u);
    // The read must fail for each of these, whatever the buffer.
    unsigned char block[64];
    EXPECT_FALSE(GetFileVersionInfo(path, sizeof block, block));
  }
}

TEST(FileVersion, RootBlockLookup) {
  FixedFileInfo info{};
  info.signature = kFixedFileInfoSignature;
  const void *value = nullptr;
  uint32_t length = 0;
  EXPECT_TRUE(VerQueryValue(&info, sizeof info, "\\", &value, &length));
  // The root lookup points into the caller's block rather than copying it.
  EXPECT_EQ(value, &info);
  EXPECT_FALSE(VerQueryValue(&info, sizeof info, "\\StringFileInfo", &value, &length));
  // The next checks show it is refused for any other path, for a block one byte shorter than the
  // structure, and for a block whose signature is zero.
  EXPECT_FALSE(VerQueryValue(&info, sizeof info - 1, "\\", &value, &length));
  info.signature = 0;
  EXPECT_FALSE(VerQueryValue(&info, sizeof info, "\\", &value, &length));
}

// A minimal ELF file with one PT_NOTE segment holding the notes given.
std::vector<char> SyntheticElf(bool is64, bool bigEndian, const std::vector<std::vector<uint32_t>> &notes) {
  // The bare ELF header, zero filled: 64 bytes for the 64-bit class, 52 for the 32-bit one.
  std::vector<char> out(is64 ? 64 : 52, 0);
  // Writes v in the given number of bytes in the file's own byte order, growing out as needed; for
  // example, 0x0102 in 2 bytes is 01 02 big-endian and 02 01 little-endian.
  auto put = [&](size_t at, uint64_t v, int bytes) {
    if (out.size() < at + bytes) out.resize(at + bytes, 0);
    for (int i = 0; i < bytes; ++i) {
      const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      out[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  };
  std::memcpy(out.data(),
              "\x7f"
              "ELF",
              4);
  // The ELF class, the data encoding and the ident version.
  out[4] = is64 ? 2 : 1;
  out[5] = bigEndian ? 2 : 1;
  out[6] = 1;
  const int word = is64 ? 8 : 4;
  // The single program header follows the ELF header directly, at 52 or 64.
  const size_t phoff = out.size();
  const size_t phsize = is64 ? 56 : 32;
  put(is64 ? 32 : 28, phoff, word);  // e_phoff
  put(is64 ? 54 : 42, phsize, 2);    // e_phentsize
  put(is64 ? 56 : 44, 1, 2);         // e_phnum
  // The notes follow that program header: at 84 in the 32-bit layout (52 + 32), at 120 in the
  // 64-bit one (64 + 56).
  const size_t noteAt = phoff + phsize;
  size_t at = noteAt;
  for (const auto &words : notes) {
    // The note header: a name size of 7 ("QELnet" and its NUL), the descriptor size in bytes, and
    // type 1.
    put(at, 7, 4);
    put(at + 4, words.size() * 4, 4);
    put(at + 8, 1, 4);
    // put has only grown the vector to at + 12, so room for the name, padded to 8 bytes, is made
    // before it is copied in; the descriptor then starts at at + 20.
    out.resize(at + 20, 0);
    std::memcpy(&out[at + 12], "QELnet", 7);
    at += 20;
    for (uint32_t w : words) {
      put(at, w, 4);
      at += 4;
    }
  }
  // The program header fields. p_offset, p_filesz and p_align sit at 8, 32 and 48 in the 64-bit
  // layout, where p_flags comes second, and at 4, 16 and 28 in the 32-bit one.
  put(phoff, 4, 4);  // PT_NOTE
  put(phoff + (is64 ? 8 : 4), noteAt, word);
  put(phoff + (is64 ? 32 : 16), at - noteAt, word);
  put(phoff + (is64 ? 48 : 28), 4, word);
  return out;
}

TEST(FileVersion, ReadsBothClassesAndByteOrders) {
  const std::vector<uint32_t> fixed = {0xFEEF04BD, 0x10000, 0x00040001, 0x00020003, 0, 0, 0,
                                       0,          0,       0,          0,          0, 0};
  for (bool is64 : {false, true}) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::to_string(is64) + std::to_string(bigEndian));
      const auto info = ReadFixedInfo(TempFile(SyntheticElf(is64, bigEndian, {fixed})));
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(FormatLibVersion(*info), "4.1.2.3");
    }
  }
}

TEST(FileVersion, OversizedOrBrokenNotesAreRefused) {
  // A descriptor larger than any version resource, one that claims to run
  // past its segment, and a note too short to hold the fixed information.
  EXPECT_EQ(GetFileVersionInfoSize(TempFile(SyntheticElf(true, false, {std::vector<uint32_t>(2000, 0)}))),
            0u);
  std::vector<char> elf = SyntheticElf(true, false, {std::vector<uint32_t>(13, 0xFEEF04BD)});
  ASSERT_GT(elf.size(), 8u);
  // Dropping the last 8 bytes leaves p_filesz claiming bytes beyond the end of the file.
  elf.erase(elf.end() - 8, elf.end());
  EXPECT_EQ(GetFileVersionInfoSize(TempFile(elf)), 0u);
  EXPECT_FALSE(ReadFixedInfo(TempFile(SyntheticElf(false, false, {{0xFEEF04BD, 1}}))).has_value());
}

TEST(FileVersion, TruncatedAndCorruptedLibrariesAreReadSafely) {
  const std::vector<char> original = ReadAll(QELNET_FILE);
  ASSERT_GT(original.size(), 4096u);
  // Cut at many lengths: never a read past the end, never a crash.
  const std::string path = ::testing::TempDir() + "probix_cut_" + std::to_string(::getpid());
  // Cuts every 7 bytes through the first 2048, then in steps of a 97th of the file; every cut must
  // give either no resource or the full 52 bytes.
  for (size_t len = 0; len < original.size(); len += (len < 2048 ? 7 : original.size() / 97)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(original.data(), static_cast<std::streamsize>(len));
    const uint32_t size = GetFileVersionInfoSize(path);
    EXPECT_TRUE(size == 0 || size == 52u) << len;
  }
  // Flip bytes of the headers.
  std::mt19937 random(12345);
  for (int round = 0; round < 150; ++round) {
    std::vector<char> copy = original;
    for (int k = 0; k < 4; ++k)
      copy[random() % 1024] = static_cast<char>(random());  // ELF and program headers
    for (int k = 0; k < 4; ++k)
      copy[copy.size() - 1 - random() % 4096] = static_cast<char>(random());  // sections
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(copy.data(), static_cast<std::streamsize>(copy.size()));
    // Only the bound is checked: a corrupted file may still yield a resource, but never a size
    // over the limit.
    EXPECT_LE(GetFileVersionInfoSize(path), kMaxVersionResource);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace probix
