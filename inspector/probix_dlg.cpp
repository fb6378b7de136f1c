#include "probix_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace probix {

namespace {

constexpr int32_t kCardIds = 64;  // the card ID list: 0..63
constexpr std::string_view kNoticePrefix = "软件使用的函数库版本为：";
constexpr std::string_view kNoticeOld = "，此版本无法测试无线网卡！";
constexpr std::string_view kNoticeNew =
    "，此版本无法打开2015.9.1之前的控制卡，如果要测试，请使用V3.2之前的版本。";
constexpr std::string_view kRegistryKey = "应用程序向导生成的本地应用程序";

// The millisecond clock of the timing test, shared by both phases of every
// run.  Only the worker writes it, once at the start of each phase, and only
// one worker runs at a time.
double g_clockFrequency = 1.0;
int64_t g_clockBase = 0;

void ResetClock(UiPlatform &platform) {
  g_clockFrequency = static_cast<double>(platform.QueryPerformanceFrequency());
  if (!(g_clockFrequency > 0.0)) g_clockFrequency = 1.0;
  g_clockBase = platform.QueryPerformanceCounter();
}

uint32_t ReadClockMs(UiPlatform &platform) {
  const int64_t ticks = platform.QueryPerformanceCounter() - g_clockBase;
  const double ms = static_cast<double>(ticks) / g_clockFrequency * 1000.0;
  return static_cast<uint32_t>(static_cast<int64_t>(ms));
}

template <typename... Args>
std::string Format(const char *format, Args... args) {
  char buffer[256];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0) return {};
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

}  // namespace

std::string FormatModel(uint16_t word) { return Format("QEL%04XE", static_cast<unsigned>(word)); }

std::string FormatFirmwareVersion(uint16_t word) { return Format("%04X", static_cast<unsigned>(word)); }

std::string FormatFirmwareDate(uint16_t word) {
  const int year = (word >> 9) & 0x7F;
  const int month = (word >> 5) & 0x0F;
  const int day = word & 0x1F;
  return Format("20%02d-%02d-%02d", year, month, day);
}

std::string FormatWriteLine(int32_t count, uint32_t elapsedMs) {
  if (count >= 1) {
    const double average = static_cast<double>(elapsedMs) / count;
    return Format("发送 %d 次使用 %d ms,平均每次 %.03lf ms;\r\n", count, static_cast<int>(elapsedMs),
                  average);
  }
  return Format("发送 0 次使用 %d ms,平均每次 0 ms;\r\n", static_cast<int>(elapsedMs));
}

std::string FormatReadLine(int32_t count, uint32_t elapsedMs) {
  if (count >= 1) {
    const double average = static_cast<double>(elapsedMs) / count;
    return Format("读取 %d 次使用 %d ms,平均每次 %.03lf ms\r\n", count, static_cast<int>(elapsedMs), average);
  }
  return Format("读取 0 次使用 %d ms,平均每次 0 ms\r\n", static_cast<int>(elapsedMs));
}

std::string FormatLibVersion(const FixedFileInfo &info) {
  const unsigned major = info.fileVersionMS >> 16;
  const unsigned minor = info.fileVersionMS & 0xFFFF;
  const unsigned build = info.fileVersionLS >> 16;
  const unsigned revision = info.fileVersionLS & 0xFFFF;
  if (build != 0 || revision != 0) return Format("%d.%d.%d.%d", major, minor, build, revision);
  if (major != 0 || minor != 0) return Format("%d.%d", major, minor);
  return {};
}

std::string ProgramDir(const std::string &programPath) {
  const size_t slash = programPath.rfind('/');
  return slash == std::string::npos ? std::string() : programPath.substr(0, slash);
}

// ---- CProbixDlg -------------------------------------------------------------

CProbixDlg::CProbixDlg(UiPlatform &platform, CardLibrary &library)
    : m_hIcon(IDR_MAINFRAME), m_platform(platform), m_library(library) {}

// The worker uses this object until its last step: never leave it behind.
CProbixDlg::~CProbixDlg() { StopTestAndWait(); }

int CProbixDlg::DoModal() { return m_platform.RunModal(IDD_PROBIX_DIALOG, *this, nullptr); }

void CProbixDlg::DoDataExchange(UiWindow &window) { m_cbNetCard.Bind(&window, IDC_NETCARD); }

bool CProbixDlg::OnInitDialog(UiWindow &window) {
  m_pWnd = &window;
  DoDataExchange(window);

  window.SetIcon(m_hIcon);
  window.ComboSelect(IDC_CARDID, 0);
  window.SetCheck(IDC_PROMISC, 1);
  window.SetInt(IDC_COUNT, 1000);
  ListNetCards();
  OfferFoundCards();

  m_hCard.store(nullptr);
  m_bTesting.store(0);
  m_bStop.store(1);
  m_bOldOpen = 0;

  // The library file this program runs with, as the dynamic loader resolved it.
  m_strLibPath = m_platform.LinkedLibraryPath();
  if (m_strLibPath.empty())
    m_strLibPath = ProgramDir(m_platform.ProgramPath()) + std::string(kLibraryFileName);
  ShowLibVersion(*this, m_strLibPath);
  return true;
}

void CProbixDlg::OnCommand(UiWindow &window, int id) {
  (void)window;
  switch (id) {
    case IDC_OPEN:
      OpenOrCloseCard();
      break;
    case IDC_TEST:
      StartOrStopTest();
      break;
    case IDC_NOTES:
      ShowUsageNotes();
      break;
    default:
      break;
  }
}

void CProbixDlg::OnEnding(UiWindow &window) {
  (void)window;
  // Stop the timing test while the window can still serve its UI calls, then
  // give the card back.
  StopTestAndWait();
  if (QELHandle card = m_hCard.exchange(nullptr)) m_library.Close(card);
}

void CProbixDlg::ListNetCards() {
  m_cbNetCard.ResetContent();

  // Ask for the count, then list into room for that many slots; again while
  // adapters appear in between.  The library never writes past the slots.
  std::vector<char> names;
  int32_t slots = 0;
  int32_t count = 0;
  int32_t status = m_library.FindNetCardN(nullptr, 0, &count);
  for (int attempt = 0; status == QEL_OK && count > slots && attempt < 4; ++attempt) {
    try {
      names.assign(static_cast<size_t>(count) * QEL_ADAPTER_NAME_SLOT, '\0');
    } catch (const std::bad_alloc &) {
      return;
    }
    slots = count;
    status = m_library.FindNetCardN(names.data(), slots, &count);
  }
  if (status == QEL_OK) {
    const int32_t listed = std::clamp<int32_t>(count, 0, slots);
    for (int32_t i = 0; i < listed; ++i) {
      const char *slot = names.data() + static_cast<size_t>(i) * QEL_ADAPTER_NAME_SLOT;
      m_cbNetCard.AddString(std::string(slot, strnlen(slot, QEL_ADAPTER_NAME_SLOT - 1)));
    }
  }
  if (m_cbNetCard.GetCount() > 0) m_cbNetCard.SetCurSel(0);
}

void CProbixDlg::OfferFoundCards() {
  m_cardIds.clear();
  for (int32_t id = 0; id < kCardIds; ++id) m_cardIds.push_back(id);
  const int32_t adapter = m_cbNetCard.GetCurSel();
  QELFoundCard found[kCardIds] = {};
  int32_t count = 0;
  if (adapter < 0) return;
  m_platform.BeginCardScan();
  const int32_t status = m_library.ScanCards(adapter, found, kCardIds, &count);
  m_platform.EndCardScan();
  if (status != QEL_OK || count <= 0) return;
  std::vector<int32_t> order;
  for (int32_t i = 0; i < count && i < kCardIds; ++i) order.push_back(found[i].cardID);
  for (int32_t id = 0; id < kCardIds; ++id)
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  m_cardIds = order;
  m_pWnd->ComboReset(IDC_CARDID);
  for (int32_t id : m_cardIds) m_pWnd->ComboAdd(IDC_CARDID, std::to_string(id));
  m_pWnd->ComboSelect(IDC_CARDID, 0);
}

int32_t CProbixDlg::CardIdAt(int index) const {
  if (index < 0) return -1;
  if (static_cast<size_t>(index) < m_cardIds.size()) return m_cardIds[static_cast<size_t>(index)];
  return index;
}

void CProbixDlg::SetOpenFailed(const std::string &reason) {
  SetText(IDC_OPEN, kTextOpen);
  m_pWnd->MessageBox(std::string(kTextCannotOpen), reason);
}

void CProbixDlg::OpenOrCloseCard() {
  const int32_t cardId = CardIdAt(m_pWnd->ComboSelected(IDC_CARDID));
  const int32_t adapter = m_cbNetCard.GetCurSel();

  if (m_hCard.load() != nullptr) {
    // The timing test may be using the handle: stop it before the handle goes.
    StopTestAndWait();
    m_library.Close(m_hCard.exchange(nullptr));
    SetText(IDC_OPEN, kTextOpen);
    return;
  }

  int32_t result = -1;
  QELHandle card = nullptr;
  std::string reason;  // why the open failed, when the library gave no status
  {
    // The raised right is effective only in this block, never while a
    // message box or the card's details are shown.
    struct OpenRights {
      UiPlatform &platform;
      explicit OpenRights(UiPlatform &p) : platform(p) { platform.BeginCardOpen(); }
      ~OpenRights() { platform.EndCardOpen(); }
    } rights(m_platform);
    if (m_bOldOpen) {
      result = m_library.Open(&card, adapter, cardId);
    } else if (void *library = m_platform.LoadLibrary(m_strLibPath)) {
      auto openX = reinterpret_cast<QelOpenXFn>(m_platform.GetProcAddress(library, "QEL_OpenX"));
      const int32_t promiscuous = m_pWnd->GetCheck(IDC_PROMISC);
      // A library that claims the newer open function but lacks it cannot open
      // cards: that is an open failure like any other.
      if (openX != nullptr)
        result = openX(&card, adapter, cardId, kOpenXTimeoutMs, promiscuous);
      else
        reason = "the card library " + m_strLibPath + " has no QEL_OpenX";
      m_platform.FreeLibrary(library);
    } else {
      reason = "the card library " + m_strLibPath + " cannot be loaded";
    }
  }

  if (result != QEL_OK || card == nullptr) {
    if (reason.empty())
      reason = result != QEL_OK ? "status " + std::to_string(result) + ": " + m_library.StatusText(result)
                                : std::string("the card library gave no card handle");
    SetOpenFailed(reason);
    return;
  }
  m_hCard.store(card);
  SetText(IDC_OPEN, kTextClose);
  ShowCardInfo();
}

void CProbixDlg::ShowCardInfo() {
  QELHandle card = m_hCard.load();
  if (card == nullptr) return;
  uint16_t word = 0;
  if (m_library.GetParam16(card, kParamModel, &word, 0) == QEL_OK) SetText(IDC_MODEL, FormatModel(word));
  word = 0;
  if (m_library.GetParam16(card, kParamFirmware, &word, 0) == QEL_OK) {
    SetText(IDC_VERSION, FormatFirmwareVersion(word));
    SetText(IDC_DATE, FormatFirmwareDate(word));
  }
}

void CProbixDlg::StartOrStopTest() {
  // A click while a worker exists (running, or started but not yet at its
  // first step) asks it to stop: never a second worker.
  if (m_bTesting.load() != 0 || WorkerRunning()) {
    m_bStop.store(1);
    return;
  }
  // With no card open there is nothing to time: say so instead of a result.
  if (m_hCard.load() == nullptr) {
    SetText(IDC_RESULT, kTextNoCardOpen);
    return;
  }
  m_bStop.store(0);
  SetText(IDC_RESULT, kTextTesting);
  m_bWorkerAlive.store(true, std::memory_order_release);
  const bool started = m_platform.StartWorker([this] {
    TestThreadProc(this);
    m_bWorkerAlive.store(false, std::memory_order_release);  // last access to the dialog
  });
  if (!started) m_bWorkerAlive.store(false, std::memory_order_release);
}

void CProbixDlg::StopTestAndWait() {
  if (!WorkerRunning()) return;
  m_bStop.store(1);
  m_platform.WaitWhile([this] { return WorkerRunning(); });
}

unsigned CProbixDlg::TestThreadProc(CProbixDlg *dlg) {
  UiPlatform &platform = dlg->m_platform;
  CardLibrary &library = dlg->m_library;
  UiWindow &window = *dlg->m_pWnd;

  dlg->m_bTesting.store(1);
  const int32_t n = window.GetInt(IDC_COUNT);
  window.SetText(IDC_TEST, std::string(kTextStop));

  // One phase: n iterations, each retrying call until it succeeds or a stop
  // is asked for (no call while no card is open), timed from a new clock base.
  struct Phase {
    int32_t count;
    uint32_t elapsedMs;
  };
  auto runPhase = [&](auto call) {
    ResetClock(platform);
    const uint32_t start = ReadClockMs(platform);
    int32_t i = 0;
    if (dlg->m_bStop.load() == 0) {
      while (i < n) {
        if (dlg->m_hCard.load() != nullptr) {
          while (call(dlg->m_hCard.load(), i) != QEL_OK && dlg->m_bStop.load() == 0) {
          }
        }
        ++i;
        if (dlg->m_bStop.load() != 0) break;
      }
    }
    return Phase{i, ReadClockMs(platform) - start};
  };

  const Phase writes = runPhase([&](QELHandle card, int32_t i) {
    return library.SetParam16(card, kParamTestRegister, static_cast<uint16_t>(i), 0, 0);
  });
  const std::string writeLine = FormatWriteLine(writes.count, writes.elapsedMs);
  // A stop during the writes leaves the read loop out.
  uint16_t word = 0;
  const Phase reads = runPhase(
      [&](QELHandle card, int32_t) { return library.GetParam16(card, kParamTestRegister, &word, 0); });
  const std::string readLine = FormatReadLine(reads.count, reads.elapsedMs);

  window.SetText(IDC_RESULT, writeLine + readLine);
  window.SetText(IDC_TEST, std::string(kTextTest));
  dlg->m_bTesting.store(0);
  return 0;
}

void CProbixDlg::ShowUsageNotes() {
  CMyTip tip;
  m_platform.RunModal(IDD_MYTIP, tip, m_pWnd);
}

// ---- Library version notice -------------------------------------------------

void ShowLibVersion(CProbixDlg &dlg, std::string libPath) {
  UiPlatform &platform = dlg.Platform();
  std::string notice(kNoticePrefix);

  const uint32_t size = platform.GetFileVersionInfoSize(libPath);
  if (size == 0) return;
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
  if (!block) return;
  if (!platform.GetFileVersionInfo(libPath, size, block.get())) return;
  const void *value = nullptr;
  uint32_t length = 0;
  if (!platform.VerQueryValue(block.get(), size, "\\", &value, &length) || value == nullptr ||
      length < sizeof(FixedFileInfo))
    return;
  FixedFileInfo info;
  std::memcpy(&info, value, sizeof info);
  block.reset();

  notice += FormatLibVersion(info);
  const unsigned minor = info.fileVersionMS & 0xFFFF;
  if (minor < 2) {
    dlg.m_bOldOpen = 1;
    dlg.Window()->Enable(IDC_PROMISC, false);
    notice += kNoticeOld;
  } else {
    notice += kNoticeNew;
  }
  dlg.Window()->SetText(IDC_LIBVERSION, notice);
}

// ---- CMyTip -------------------------------------------------------------------

bool CMyTip::OnInitDialog(UiWindow &window) {
  window.SetText(IDC_TIPTEXT, std::string(kUsageText));
  return true;
}

// ---- CProbixApp ---------------------------------------------------------------

CProbixApp::CProbixApp() : m_dwRestartManagerSupportFlags(1) {}

CProbixApp::~CProbixApp() = default;

bool CProbixApp::InitInstance(UiPlatform &platform, CardLibrary &library) {
  m_strRegistryKey = kRegistryKey;  // kept for the framework; no settings are stored
  CProbixDlg dlg(platform, library);
  dlg.DoModal();
  return false;
}

}  // namespace probix
