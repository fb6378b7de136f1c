/*
 * Implements the Linux half of UiPlatform, plus a CardLibrary that forwards each call to the
 * linked card functions. Paths come from /proc/self/exe and the dynamic loader. The version calls
 * forward to the ELF note reader, and the clock counts nanoseconds on CLOCK_MONOTONIC. The open
 * and scan bracket pairs raise or lower rights according to the mode that ManageRights set.
 */
#include "posix_platform.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <system_error>
#include <thread>

#include "file_version.h"
#include "rights.h"

namespace probix {

bool PosixPlatform::StartWorker(std::function<void()> fn) {
  try {
    // The thread is detached, so the caller has to track its end itself; a failure to create it
    // throws std::system_error, which becomes false.
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

std::string PosixPlatform::ProgramPath() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length; an empty
  // string means the path is unknown.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

std::string LoadedFileOf(const void *address) {
  Dl_info info{};
  // dladdr gives the name the loader recorded for the object that contains address; no match or an
  // empty name gives "".
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
  std::string file = info.dli_fname;
  if (file.front() != '/') {
    // A relative search path (LD_LIBRARY_PATH=.) gives a name relative to
    // the directory the program started in.
    char resolved[PATH_MAX];
    // realpath resolves the relative name against the current directory; if that fails, the result
    // is "".
    if (::realpath(file.c_str(), resolved) == nullptr) return {};
    file = resolved;
  }
  return file;
}

std::string PosixPlatform::LinkedLibraryPath() {
  // Ask the loader which file it mapped under the library's soname; failing
  // that, which file holds the function the program calls.
  if (void *library = ::dlopen(kLibrarySoname, RTLD_LAZY | RTLD_NOLOAD)) {
    std::string file;
    struct link_map *map = nullptr;
    // RTLD_NOLOAD returns a handle only for an object already mapped; only an absolute l_name is
    // taken, so anything else falls back below.
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] == '/')
      file = map->l_name;
    ::dlclose(library);
    if (!file.empty()) return file;
  }
  // Fallback: the file that holds the linked open function.
  return LoadedFileOf(reinterpret_cast<const void *>(&QEL_Open));
}

void *PosixPlatform::LoadLibrary(const std::string &path) {
  // RTLD_NOW resolves every symbol at load, so unresolved symbols fail here rather than at a later
  // call; the loader's reason goes to syslog at debug level.
  void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *error = ::dlerror();
    ::syslog(LOG_DEBUG, "Probix: cannot load %s: %s", path.c_str(), error ? error : "?");
  }
  return library;
}

void *PosixPlatform::GetProcAddress(void *library, const char *name) {
  // A failed load never reaches dlsym, where a null handle would search the global scope instead.
  if (library == nullptr) return nullptr;
  return ::dlsym(library, name);
}

void PosixPlatform::FreeLibrary(void *library) {
  if (library != nullptr) ::dlclose(library);
}

uint32_t PosixPlatform::GetFileVersionInfoSize(const std::string &path) {
  return probix::GetFileVersionInfoSize(path);
}

bool PosixPlatform::GetFileVersionInfo(const std::string &path, uint32_t size, void *data) {
  return probix::GetFileVersionInfo(path, size, data);
}

bool PosixPlatform::VerQueryValue(const void *block, uint32_t blockSize, const char *subBlock,
                                  const void **value, uint32_t *length) {
  return probix::VerQueryValue(block, blockSize, subBlock, value, length);
}

int64_t PosixPlatform::QueryPerformanceCounter() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 2 s and 500 ns give 2000000500 ticks, matching the frequency of 1e9 per second
  // below.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t PosixPlatform::QueryPerformanceFrequency() { return 1000000000; }

void PosixPlatform::BeginCardOpen() {
  if (rights_ != Rights::kUntouched) qel::rights::RaiseForOpen();
}

void PosixPlatform::EndCardOpen() {
  // In drop mode, a successful DropRights ends here; if it fails, rights are still lowered.
  if (rights_ == Rights::kDropAfterOpen && qel::rights::DropRights()) return;
  if (rights_ != Rights::kUntouched) qel::rights::LowerRights();
}

void PosixPlatform::BeginCardScan() {
  if (rights_ != Rights::kUntouched) qel::rights::RaiseForOpen();
}

void PosixPlatform::EndCardScan() {
  // A scan only lowers rights, even in drop mode, so a later open can still raise them.
  if (rights_ != Rights::kUntouched) qel::rights::LowerRights();
}

// ---- LinkedCardLibrary ----------------------------------------------------------

int32_t LinkedCardLibrary::Open(QELHandle *handle, int32_t adapter, int32_t cardID) {
  // Each LinkedCardLibrary method passes its arguments unchanged to the linked function and
  // returns its status.
  return QEL_Open(handle, adapter, cardID);
}

int32_t LinkedCardLibrary::FindNetCardN(char *names, int32_t slots, int32_t *count) {
  return QEL_FindNetCardN(names, slots, count);
}

int32_t LinkedCardLibrary::Close(QELHandle handle) { return QEL_Close(handle); }

int32_t LinkedCardLibrary::SetParam16(QELHandle handle, int32_t address, uint16_t value, int32_t axis,
                                      int32_t fifo) {
  return QEL_SetParam16(handle, address, value, axis, fifo);
}

int32_t LinkedCardLibrary::GetParam16(QELHandle handle, int32_t address, uint16_t *value, int32_t axis) {
  return QEL_GetParam16(handle, address, value, axis);
}

int32_t LinkedCardLibrary::GetLinkHealth(QELHandle handle, QELLinkHealth *health) {
  return QEL_GetLinkHealth(handle, health);
}

int32_t LinkedCardLibrary::ScanCards(int32_t adapter, QELFoundCard *cards, int32_t capacity, int32_t *count) {
  return QEL_ScanCards(adapter, cards, capacity, count);
}

const char *LinkedCardLibrary::StatusText(int32_t status) { return QEL_StatusText(status); }

}  // namespace probix
