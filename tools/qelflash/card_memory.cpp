/*
 * Carries out qelflash's jobs on an opened card's serial memory through the library's
 * reserve-memory calls. ReadInfo turns the chip signature into a size, and ReadRange reads in
 * chunks. WriteRange and SetPassword both rebuild whole 64 KiB sectors in memory: ReadAs fetches
 * the bytes to keep, they are laid over a 0xFF image, Erase clears the sectors, and Program writes
 * only the non-erased span of each 256-byte page. Each step returns an empty string or the first
 * failure's text, and the caller stops there. A failure after Erase leaves the touched sectors
 * erased or only partly programmed.
 */
#include "card_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qelflash {
namespace {

// Memory size of each signature the cards use; anything else is unknown.
struct SizeEntry {
  std::uint8_t signature;
  std::size_t size;
};
// Sizes double with each signature step, from 128 KiB at 16 to 4 MiB at 21; ReadInfo rejects any
// other value.
constexpr SizeEntry kSizes[] = {
    {16, 128 * 1024},  {17, 256 * 1024},  {18, 512 * 1024},
    {19, 1024 * 1024}, {20, 2048 * 1024}, {21, 4096 * 1024},
};

// Six hex digits cover the 24-bit addresses that --address allows, e.g. 0x010000 for the second
// sector; a larger value prints more digits.
std::string Hex(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(address));
  return text;
}

// Adds the number and the library's own text for the status, so each reason names both.
std::string Failed(const std::string &what, int32_t status) {
  return what + " failed (status " + std::to_string(status) + ": " + QEL_StatusText(status) + ")";
}

// Also true for n == 0.
bool AllErased(const std::uint8_t *p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; });
}

// Programs [from, to) of image (image[0] is at memory address base), page by
// page, skipping erased bytes at the ends of each page; waits for each program.
// done counts the bytes of the program phase, of total.
std::string Program(QELHandle card, std::uint32_t base, const std::vector<std::uint8_t> &image,
                    std::size_t from, std::size_t to, const Progress &progress, std::size_t &done,
                    std::size_t total) {
  for (std::size_t at = from; at < to;) {
    // The end of the page that holds at, as an image offset; pages are aligned to memory
    // addresses, not to the image. Example: base 0x10000 and at 0x1F0 give (0x101F0 / 256) * 256 +
    // 256 - 0x10000 = 0x200, and to cuts the page shorter at the end of the range.
    const std::size_t page_end = std::min(to, (base + at) / kPageBytes * kPageBytes + kPageBytes - base);
    // Trimming 0xFF from both ends leaves only the span that needs programming, since erased
    // memory already reads 0xFF; a page that is all 0xFF sends nothing.
    std::size_t first = at, last = page_end;
    while (first < last && image[first] == 0xFF) ++first;
    while (last > first && image[last - 1] == 0xFF) --last;
    if (first < last) {
      const auto address = static_cast<uint32_t>(base + first);
      // One program call per page with its non-erased span, then QEL_ReserveWFWE waits for it
      // before the next page; either failing status ends the job with the page's address.
      int32_t status = QEL_ReserveWEB(card, static_cast<int32_t>(address), static_cast<int32_t>(last - first),
                                      image.data() + first);
      if (status == QEL_OK) status = QEL_ReserveWFWE(card);
      if (status != QEL_OK) return Failed("programming at " + Hex(address), status);
    }
    // The whole page counts toward done even when bytes were skipped, so done grows by to - from
    // over the call.
    done += page_end - at;
    if (progress) progress(kPhaseProgram, done, total);
    at = page_end;
  }
  return {};
}

// Reads length bytes at address into out, reporting under phase: done
// counts from offset, of total.
std::string ReadAs(QELHandle card, std::uint32_t address, std::size_t length, std::vector<std::uint8_t> &out,
                   const Progress &progress, const char *phase, std::size_t offset, std::size_t total) {
  // Chunks keep the progress moving and the select line short-lived.
  constexpr std::size_t kChunk = 4096;
  // Sizes out to the full length first so each chunk lands in place; after a failure out holds the
  // bytes read so far, then 0xFF.
  out.assign(length, 0xFF);
  for (std::size_t done = 0; done < length;) {
    // Example: 10000 bytes are read as 4096, 4096 and 1808.
    const std::size_t n = std::min(kChunk, length - done);
    const auto at = static_cast<std::uint32_t>(address + done);
    const int32_t status =
        QEL_ReserveREB(card, static_cast<int32_t>(at), out.data() + done, static_cast<uint32_t>(n));
    if (status != QEL_OK) return Failed("reading the memory at " + Hex(at), status);
    done += n;
    // offset lets two reads report as one phase, as WriteRange and SetPassword do with the bytes
    // before and after their window.
    if (progress) progress(phase, offset + done, total);
  }
  return {};
}

// Erases the sectors of [base, limit), or the whole chip.
std::string Erase(QELHandle card, std::size_t base, std::size_t limit, bool whole, const Progress &progress) {
  const std::size_t total = limit - base;
  if (progress) progress(kPhaseErase, 0, total);
  // A chip erase is a single call, so it reports only at its start and its end.
  if (whole) {
    if (int32_t status = QEL_ReserveEC(card); status != QEL_OK) return Failed("erasing the memory", status);
    if (progress) progress(kPhaseErase, total, total);
    return {};
  }
  for (std::size_t s = base; s < limit; s += kSectorBytes) {
    // QEL_ReserveEP takes a page number, the sector's start address divided by 256: the sector at
    // 0x20000 is page 512.
    if (int32_t status = QEL_ReserveEP(card, static_cast<int32_t>(s / kPageBytes)); status != QEL_OK)
      return Failed("erasing the sector at " + Hex(static_cast<std::uint32_t>(s)), status);
    // Reports after each sector; the last report equals total because base and limit are
    // sector-aligned in WriteRange.
    if (progress) progress(kPhaseErase, s + kSectorBytes - base, total);
  }
  return {};
}

}  // namespace

std::string ReadInfo(QELHandle card, MemoryInfo &info) {
  int32_t status = QEL_OK;
  // The signature comes back as the value and the status through the pointer; the status is
  // checked before the value is used.
  info.signature = QEL_ReserveRID(card, &status);
  if (status != QEL_OK) return Failed("reading the memory signature", status);
  // On an unknown signature info.size is left as it was, and the reason carries the signature
  // number.
  for (const SizeEntry &e : kSizes) {
    if (e.signature == info.signature) {
      info.size = e.size;
      return {};
    }
  }
  return "unknown memory signature " + std::to_string(info.signature);
}

std::string ReadRange(QELHandle card, std::uint32_t address, std::size_t length,
                      std::vector<std::uint8_t> &out, const Progress &progress) {
  return ReadAs(card, address, length, out, progress, kPhaseRead, 0, length);
}

std::string WriteRange(QELHandle card, const MemoryInfo &info, std::uint32_t address,
                       const std::vector<std::uint8_t> &data, const Progress &progress) {
  // In this order info.size - address cannot wrap, because address is held to at most info.size
  // first; empty data at address == info.size passes and writes nothing.
  if (address > info.size || data.size() > info.size - address)
    return "the data (" + std::to_string(data.size()) + " bytes at " + Hex(address) +
           ") does not fit the memory of " + std::to_string(info.size) + " bytes";
  if (data.empty()) return {};
  const std::size_t end = address + data.size();
  // The sectors touched, as one image: the bytes outside the range are kept.
  const std::size_t base = address / kSectorBytes * kSectorBytes;
  // Rounded out to sector boundaries: address 0x1000 with 0x100 bytes gives end 0x1100, base 0 and
  // limit 0x10000.
  const std::size_t limit = (end + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
  // A chip erase only when data covers the memory exactly; otherwise sector by sector.
  const bool whole = address == 0 && data.size() == info.size;

  // Read what is kept, erase, program the image, read it all back.
  std::vector<std::uint8_t> image(limit - base, 0xFF);
  std::vector<std::uint8_t> kept;
  // The bytes before the range plus those after it: in the example 0x1000 + 0xEF00 = 0xFF00,
  // reported as one read phase of that total.
  const std::size_t keep = (address - base) + (limit - end);
  if (keep > 0) {
    // Reads the bytes before the range; the length is zero when address is sector-aligned.
    if (std::string why = ReadAs(card, static_cast<std::uint32_t>(base), address - base, kept, progress,
                                 kPhaseRead, 0, keep);
        !why.empty())
      return why;
    std::copy(kept.begin(), kept.end(), image.begin());
    // Reads the bytes after the range into the same vector, continuing the read progress from
    // address - base.
    if (std::string why = ReadAs(card, static_cast<std::uint32_t>(end), limit - end, kept, progress,
                                 kPhaseRead, address - base, keep);
        !why.empty())
      return why;
    std::copy(kept.begin(), kept.end(), image.begin() + static_cast<std::ptrdiff_t>(end - base));
  }
  // The new data goes in last, between the kept parts.
  std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(address - base));

  // The erase runs only once every kept byte is in memory.
  if (std::string why = Erase(card, base, limit, whole, progress); !why.empty()) return why;
  std::size_t done = 0;
  // Program reports only after its first page, so the phase is opened at 0 here.
  if (progress) progress(kPhaseProgram, 0, image.size());
  if (std::string why = Program(card, static_cast<std::uint32_t>(base), image, 0, image.size(), progress,
                                done, image.size());
      !why.empty())
    return why;

  std::vector<std::uint8_t> back;
  // Reads back the whole image, kept bytes included, and compares it byte by byte; the first
  // differing address is reported.
  if (std::string why = ReadAs(card, static_cast<std::uint32_t>(base), image.size(), back, progress,
                               kPhaseVerify, 0, image.size());
      !why.empty())
    return why;
  const auto diff = std::mismatch(image.begin(), image.end(), back.begin());
  if (diff.first != image.end())
    return "verify failed: the memory at " +
           Hex(static_cast<std::uint32_t>(base + (diff.first - image.begin()))) + " reads back differently";
  return {};
}

std::string SetPassword(QELHandle card, const MemoryInfo &info, const char *password,
                        const Progress &progress) {
  // The window begins at the password length byte, whose address the library gives.
  const std::uint32_t length_address = QEL_GetLenOffset(card);
  // The length byte, 7 unused bytes and at most 100 password bytes.
  const std::size_t window_end = length_address + 8 + 100;
  // Example: a length byte at 0x7F000 makes the window end at 0x7F06C, so a 512 KiB memory holds
  // it.
  if (window_end > info.size)
    return "the password address " + Hex(length_address) + " lies outside the memory";
  const std::size_t base = length_address / kSectorBytes * kSectorBytes;
  const std::size_t limit = base + kSectorBytes;

  // The sector's other bytes, without the old password.
  std::vector<std::uint8_t> image(kSectorBytes, 0xFF), part;
  // Only the bytes outside the window are read and kept. The window stays 0xFF in the image, so
  // the old password is erased and not written back.
  const std::size_t keep = (length_address - base) + (limit - window_end);
  if (std::string why = ReadAs(card, static_cast<std::uint32_t>(base), length_address - base, part, progress,
                               kPhaseRead, 0, keep);
      !why.empty())
    return why;
  std::copy(part.begin(), part.end(), image.begin());
  if (std::string why = ReadAs(card, static_cast<std::uint32_t>(window_end), limit - window_end, part,
                               progress, kPhaseRead, length_address - base, keep);
      !why.empty())
    return why;
  std::copy(part.begin(), part.end(), image.begin() + static_cast<std::ptrdiff_t>(window_end - base));

  if (std::string why = Erase(card, length_address, length_address + kSectorBytes, false, progress);
      !why.empty())
    return why;
  // When every kept byte is 0xFF, the erase alone leaves the sector as wanted, and programming is
  // skipped.
  if (!AllErased(image.data(), image.size())) {
    std::size_t done = 0;
    // Counts only the bytes given to Program: the sector less the 108-byte window.
    const std::size_t total = image.size() - (window_end - length_address);
    if (progress) progress(kPhaseProgram, 0, total);
    // One Program call on each side of the window; they share done, so progress runs on through
    // both.
    if (std::string why = Program(card, static_cast<std::uint32_t>(base), image, 0, length_address - base,
                                  progress, done, total);
        !why.empty())
      return why;
    if (std::string why = Program(card, static_cast<std::uint32_t>(base), image, window_end - base,
                                  image.size(), progress, done, total);
        !why.empty())
      return why;
  }
  // The new password is handed to the library only after the rest of the sector has been
  // rewritten.
  if (int32_t status = QEL_SetPassword(card, password); status != QEL_OK)
    return Failed("storing the password", status);
  return {};
}

}  // namespace qelflash
