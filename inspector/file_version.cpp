/*
 * Reads a version note out of an ELF file and serves it through three version-resource calls.
 * ReadVersionNote checks the ELF identification, reads header fields at offsets that depend on the
 * file's class, and searches PT_NOTE segments first and SHT_NOTE sections second. For each note
 * area, ElfReader::FindNote walks the notes until it finds one with the wanted owner and type.
 * GetFileVersionInfoSize and GetFileVersionInfo each read the file again. VerQueryValue only
 * checks the copied block's signature word. Every read goes through ReadAt, bounded by the size
 * that fstat reported.
 */
#include "file_version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "ui_ops.h"

namespace probix {
namespace {

// Limits that keep a hostile or broken file from costing much.
constexpr uint32_t kMaxHeaders = 4096;
// FindNote rejects a larger note area before allocating its buffer, so one area never costs more
// than 1 MiB.
constexpr uint64_t kMaxNoteArea = 1u << 20;

// Owns a read-only descriptor and closes it when it goes out of scope; copying is deleted so it is
// closed once, and get() below 0 means the open failed.
class Fd {
 public:
  explicit Fd(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly len bytes at offset, inside a file of fileSize bytes.
bool ReadAt(int fd, uint64_t fileSize, uint64_t offset, void *out, size_t len) {
  // The test subtracts from fileSize rather than adding offset and len, so it cannot wrap: with
  // fileSize 100, offset 90 and len 20, 20 > 10 fails the read.
  if (offset > fileSize || len > fileSize - offset) return false;
  auto *p = static_cast<unsigned char *>(out);
  while (len > 0) {
    const ssize_t n = ::pread(fd, p, len, static_cast<off_t>(offset));
    // A return of 0 means the file ended before len bytes arrived, and it fails like an error.
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

struct ElfReader {
  int fd;
  uint64_t fileSize;
  bool is64;
  bool bigEndian;

  // Assembles an integer in the file's byte order: bytes 01 02 give 0x0201 in little-endian and
  // 0x0102 in big-endian.
  uint64_t Get(const unsigned char *p, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      v |= static_cast<uint64_t>(p[i]) << shift;
    }
    return v;
  }
  uint32_t Get32(const unsigned char *p) const { return static_cast<uint32_t>(Get(p, 4)); }

  // Walks the notes in [offset, offset + size) and returns the descriptor of
  // the version note in host byte order.
  std::optional<std::vector<uint32_t>> FindNote(uint64_t offset, uint64_t size, uint64_t align) const {
    if (size == 0 || size > kMaxNoteArea) return std::nullopt;
    std::vector<unsigned char> area(static_cast<size_t>(size));
    if (!ReadAt(fd, fileSize, offset, area.data(), area.size())) return std::nullopt;
    // Any alignment other than 8 counts as 4; with a of 4, up(5) is 8 and up(8) stays 8.
    const uint64_t a = align == 8 ? 8 : 4;
    auto up = [a](uint64_t v) { return (v + a - 1) / a * a; };
    uint64_t pos = 0;
    // Each note header is three 32-bit words (namesz, descsz, type), so fewer than 12 bytes left
    // cannot start a note.
    while (size - pos >= 12) {
      const uint64_t namesz = Get32(&area[pos]);
      const uint64_t descsz = Get32(&area[pos + 4]);
      const uint32_t type = Get32(&area[pos + 8]);
      const uint64_t nameAt = pos + 12;
      // Like ReadAt, the bounds are checked by subtracting from size; a note running past the area
      // ends the walk without a result.
      if (namesz > size - nameAt) break;
      const uint64_t descAt = nameAt + up(namesz);
      if (descAt > size || descsz > size - descAt) break;
      // sizeof includes the terminating NUL, so the name must match including that NUL byte.
      const bool ownerMatches = namesz == sizeof kVersionNoteOwner &&
                                std::memcmp(&area[nameAt], kVersionNoteOwner, sizeof kVersionNoteOwner) == 0;
      // The descriptor must be whole 32-bit words and at most kMaxVersionResource bytes; otherwise
      // the walk moves on to the next note.
      if (ownerMatches && type == kVersionNoteType && descsz % 4 == 0 && descsz <= kMaxVersionResource) {
        std::vector<uint32_t> words(static_cast<size_t>(descsz / 4));
        for (size_t i = 0; i < words.size(); ++i) words[i] = Get32(&area[descAt + 4 * i]);
        return words;
      }
      // The next note starts after the descriptor padded to the alignment.
      pos = descAt + up(descsz);
      if (pos > size) break;
    }
    return std::nullopt;
  }
};

std::optional<std::vector<uint32_t>> ReadVersionNote(const std::string &path) {
  Fd fd(path);
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Only regular files pass, and this one size bounds every later read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  unsigned char ident[EI_NIDENT];
  if (!ReadAt(fd.get(), fileSize, 0, ident, sizeof ident)) return std::nullopt;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
  if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) return std::nullopt;
  // The ident bytes fix the class and byte order that every later field read uses.
  const ElfReader elf{fd.get(), fileSize, ident[EI_CLASS] == ELFCLASS64, ident[EI_DATA] == ELFDATA2MSB};

  // The buffer is sized for the larger 64-bit header, so it fits both classes.
  unsigned char header[sizeof(Elf64_Ehdr)];
  const size_t headerSize = elf.is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (!ReadAt(fd.get(), fileSize, 0, header, headerSize)) return std::nullopt;
  const int word = elf.is64 ? 8 : 4;
  // Offsets of e_phoff, e_shoff and the 16-bit counts differ between classes.
  const uint64_t phoff = elf.Get(header + (elf.is64 ? 32 : 28), word);
  const uint64_t shoff = elf.Get(header + (elf.is64 ? 40 : 32), word);
  // e_phentsize, e_phnum, e_shentsize and e_shnum follow each other as 16-bit fields from here.
  const unsigned char *counts = header + (elf.is64 ? 54 : 42);
  const uint64_t phentsize = elf.Get(counts, 2);
  const uint64_t phnum = elf.Get(counts + 2, 2);
  const uint64_t shentsize = elf.Get(counts + 4, 2);
  const uint64_t shnum = elf.Get(counts + 6, 2);

  // The loader's view first: PT_NOTE segments.
  const uint64_t phMin = elf.is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  // An entry must be at least the class's header size, because only those bytes are read; a failed
  // read stops the segment scan and the section scan still runs.
  if (phoff != 0 && phentsize >= phMin && phnum <= kMaxHeaders) {
    for (uint64_t i = 0; i < phnum; ++i) {
      unsigned char ph[sizeof(Elf64_Phdr)];
      if (!ReadAt(fd.get(), fileSize, phoff + i * phentsize, ph, static_cast<size_t>(phMin))) break;
      if (elf.Get32(ph) != PT_NOTE) continue;
      // p_offset, p_filesz and p_align, which sit at different offsets in each class.
      const uint64_t offset = elf.Get(ph + (elf.is64 ? 8 : 4), word);
      const uint64_t filesz = elf.Get(ph + (elf.is64 ? 32 : 16), word);
      const uint64_t align = elf.Get(ph + (elf.is64 ? 48 : 28), word);
      if (auto note = elf.FindNote(offset, filesz, align)) return note;
    }
  }
  // Then SHT_NOTE sections (object files and files without program headers).
  const uint64_t shMin = elf.is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  if (shoff != 0 && shentsize >= shMin && shnum <= kMaxHeaders) {
    for (uint64_t i = 0; i < shnum; ++i) {
      unsigned char sh[sizeof(Elf64_Shdr)];
      if (!ReadAt(fd.get(), fileSize, shoff + i * shentsize, sh, static_cast<size_t>(shMin))) break;
      // sh_type is the second 32-bit word of a section header in both classes.
      if (elf.Get32(sh + 4) != SHT_NOTE) continue;
      const uint64_t offset = elf.Get(sh + (elf.is64 ? 24 : 16), word);
      const uint64_t size = elf.Get(sh + (elf.is64 ? 32 : 20), word);
      const uint64_t align = elf.Get(sh + (elf.is64 ? 48 : 32), word);
      if (auto note = elf.FindNote(offset, size, align)) return note;
    }
  }
  return std::nullopt;
}

}  // namespace

uint32_t GetFileVersionInfoSize(const std::string &path) {
  const auto note = ReadVersionNote(path);
  // The size is in bytes (four per descriptor word), and 0 covers both "no note" and "unreadable".
  return note ? static_cast<uint32_t>(note->size() * 4) : 0;
}

bool GetFileVersionInfo(const std::string &path, uint32_t size, void *data) {
  if (data == nullptr) return false;
  const auto note = ReadVersionNote(path);
  // An empty descriptor counts as failure.
  if (!note || note->empty()) return false;
  // At most size bytes are copied; a smaller buffer gets the leading bytes and the call still
  // returns true.
  const size_t bytes = std::min<size_t>(size, note->size() * 4);
  std::memcpy(data, note->data(), bytes);
  return true;
}

bool VerQueryValue(const void *block, uint32_t blockSize, const char *subBlock, const void **value,
                   uint32_t *length) {
  if (block == nullptr || subBlock == nullptr || value == nullptr || length == nullptr) return false;
  // Only the root block "\\" is recognised.
  if (std::strcmp(subBlock, "\\") != 0) return false;
  if (blockSize < sizeof(FixedFileInfo)) return false;
  uint32_t signature = 0;
  std::memcpy(&signature, block, sizeof signature);
  // The first word of the block must be the fixed-information signature before the block is
  // returned as a whole.
  if (signature != kFixedFileInfoSignature) return false;
  *value = block;
  *length = sizeof(FixedFileInfo);
  return true;
}

}  // namespace probix
