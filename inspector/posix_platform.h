// The operating-system half of UiPlatform on Linux: program and library paths,
// the dynamic loader, version resources, the clock and worker threads.  Front
// ends derive from it and add running dialogs.
#pragma once

#include "ui_ops.h"

namespace probix {

// The soname that the program is linked against.
inline constexpr char kLibrarySoname[] = "libQELnet.so.3";

class PosixPlatform : public UiPlatform {
 public:
  bool StartWorker(std::function<void()> fn) override;
  std::string ProgramPath() override;
  std::string LinkedLibraryPath() override;
  void *LoadLibrary(const std::string &path) override;
  void *GetProcAddress(void *library, const char *name) override;
  void FreeLibrary(void *library) override;
  uint32_t GetFileVersionInfoSize(const std::string &path) override;
  bool GetFileVersionInfo(const std::string &path, uint32_t size, void *data) override;
  bool VerQueryValue(const void *block, uint32_t blockSize, const char *subBlock, const void **value,
                     uint32_t *length) override;
  int64_t QueryPerformanceCounter() override;
  int64_t QueryPerformanceFrequency() override;
  void BeginCardOpen() override;
  void EndCardOpen() override;
  void BeginCardScan() override;
  void EndCardScan() override;

  // What the program does with raised rights (CAP_NET_RAW) around an open:
  // nothing (the default, for tests in-process), raise it for the open and
  // lower it out of the effective set after (the window, which may open a
  // card again), or raise it and then drop every capability for good (the
  // console front end, which opens one card).
  enum class Rights { kUntouched, kLowerAfterOpen, kDropAfterOpen };
  void ManageRights(Rights rights) { rights_ = rights; }

 private:
  Rights rights_ = Rights::kUntouched;
};

// The QELnet functions linked into the program.
class LinkedCardLibrary : public CardLibrary {
 public:
  int32_t Open(QELHandle *handle, int32_t adapter, int32_t cardID) override;
  int32_t FindNetCardN(char *names, int32_t slots, int32_t *count) override;
  int32_t Close(QELHandle handle) override;
  int32_t SetParam16(QELHandle handle, int32_t address, uint16_t value, int32_t axis, int32_t fifo) override;
  int32_t GetParam16(QELHandle handle, int32_t address, uint16_t *value, int32_t axis) override;
  int32_t GetLinkHealth(QELHandle handle, QELLinkHealth *health) override;
  int32_t ScanCards(int32_t adapter, QELFoundCard *cards, int32_t capacity, int32_t *count) override;
  const char *StatusText(int32_t status) override;
};

// The file that the dynamic loader mapped for the object holding address ("" when unknown).
std::string LoadedFileOf(const void *address);

}  // namespace probix
