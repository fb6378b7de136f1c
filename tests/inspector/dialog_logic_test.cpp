// The inspector's dialog logic against a fake UI and a fake card library.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes.h"

namespace probix::testing {
namespace {

// The fake platform reports this as the linked library path, and keys its versions and loadability
// by it.
constexpr const char *kLibPath = "/usr/lib/x86_64-linux-gnu/libQELnet.so.3";

class DialogTest : public ::testing::Test {
 protected:
  // The dialog reaches its dynamically loaded entry point through g_openXLibrary. The fake is
  // therefore installed before any dialog exists and removed after the last one is gone.
  void SetUp() override {
    g_openXLibrary = &library;
    platform.linkedLibraryPath = kLibPath;
    platform.versions[kLibPath] = MakeVersion(3, 0, 14, 1023);
  }
  void TearDown() override {
    // OnEnding runs before the dialog is destroyed, so a running worker is stopped and an open
    // card closed.
    if (dlg) {
      dlg->OnEnding(window);
      dlg.reset();
    }
    g_openXLibrary = nullptr;
  }
  void Init() {
    dlg.reset();
    // A fresh window and dialog on each Init lets a loop within one test initialise again with
    // changed fakes.
    window.Reset();
    dlg = std::make_unique<CProbixDlg>(platform, library);
    ASSERT_TRUE(dlg->OnInitDialog(window));
  }
  void Click(int id) { dlg->OnCommand(window, id); }
  std::string Text(int id) { return window.Control(id).text; }
  // Clicks the test button and serves the worker's UI calls until it ends.
  void RunTimingTest(int32_t n) {
    window.SetInt(IDC_COUNT, n);
    Click(IDC_TEST);
    // PumpUntil serves the worker's marshalled UI calls on this thread. Without it, a worker
    // waiting on the UI would never finish.
    ASSERT_TRUE(window.PumpUntil([&] { return !dlg->WorkerRunning(); }));
  }

  // Declaration order matters. The clock comes before the platform and library that hold it, and
  // dlg comes last so it is destroyed before the fakes it uses.
  FakeClock clock;
  // With marshal set, UI calls from other threads are handed to the thread that pumps the window.
  FakeWindow window{IDD_PROBIX_DIALOG, /*marshal=*/true};
  FakePlatform platform{clock, &window};
  FakeLibrary library{clock};
  std::unique_ptr<CProbixDlg> dlg;
};

// ---- Initialisation and adapter list ------------------------------------------

TEST_F(DialogTest, InitialisationPresetsControlsAndFields) {
  Init();
  EXPECT_EQ(window.icon, IDR_MAINFRAME);
  EXPECT_EQ(window.Control(IDC_CARDID).items.size(), 64u);
  EXPECT_EQ(window.Control(IDC_CARDID).selected, 0);
  EXPECT_EQ(window.Control(IDC_PROMISC).check, 1);
  EXPECT_EQ(Text(IDC_COUNT), "1000");
  EXPECT_EQ(window.Control(IDC_NETCARD).items, (std::vector<std::string>{"qelfake0", "qel0"}));
  EXPECT_EQ(window.Control(IDC_NETCARD).selected, 0);
  EXPECT_EQ(dlg->m_hCard.load(), nullptr);
  // A stop flag of 1 means no test is running.
  EXPECT_EQ(dlg->m_bStop.load(), 1);
  EXPECT_EQ(dlg->m_bTesting.load(), 0);
  EXPECT_EQ(dlg->m_strLibPath, kLibPath);
  EXPECT_EQ(Text(IDC_OPEN), "打开");
  EXPECT_EQ(Text(IDC_RESULT), "无");
}

TEST_F(DialogTest, LibraryPathFallsBackToTheProgramFolder) {
  platform.linkedLibraryPath.clear();
  platform.programPath = "/opt/probix/bin/Probix";
  Init();
  // With no linked path, the library is looked for beside the program. A bare program name yields
  // an empty folder.
  EXPECT_EQ(dlg->m_strLibPath, "/opt/probix/bin/libQELnet.so");
  EXPECT_EQ(ProgramDir("Probix"), "");
}

TEST_F(DialogTest, ManyAdaptersAreAllListedInsideTheBuffer) {
  // 40 adapters, 3 more of them appearing between the count and the listing:
  // the dialog lists again into room for all.  Under AddressSanitizer a write
  // past the buffer handed over fails this test.
  library.adapters.clear();
  for (int i = 0; i < 40; ++i) library.adapters.push_back("adapter " + std::to_string(i));
  library.appearing = {"late 0", "late 1", "late 2"};
  Init();
  const FakeControl list = window.Control(IDC_NETCARD);
  ASSERT_EQ(list.items.size(), 43u);
  EXPECT_EQ(list.items[39], "adapter 39");
  EXPECT_EQ(list.items[42], "late 2");
  EXPECT_EQ(list.selected, 0);
  // The first call passes 0 slots to learn the count and the second passes 40. Since 43 are then
  // reported, a third call gets room for all.
  EXPECT_EQ(library.findSlots, (std::vector<int32_t>{0, 40, 43}));
}

TEST_F(DialogTest, AdapterDescriptionsAreReadWithinTheirSlot) {
  // A slot filled to its last byte, with no terminator: read at most 255 bytes.
  library.rawSlots = {std::string(256, 'x'), std::string("short\0tail", 10)};
  Init();
  const FakeControl list = window.Control(IDC_NETCARD);
  ASSERT_EQ(list.items.size(), 2u);
  // At most 255 bytes of a 256-byte slot are read. An embedded NUL ends a description earlier, as
  // with "short".
  EXPECT_EQ(list.items[0], std::string(255, 'x'));
  EXPECT_EQ(list.items[1], "short");
}

TEST_F(DialogTest, FailedListingOrNoAdapterLeavesTheListEmptyAndOpenFails) {
  for (bool failListing : {true, false}) {
    SCOPED_TRACE(failListing ? "listing fails" : "no adapter");
    library.adapters.clear();
    // Status 5 makes the listing fail; status 0 with no adapters is a successful but empty
    // listing.
    library.findStatus = failListing ? 5 : 0;
    library.opens.clear();
    Init();
    EXPECT_TRUE(window.Control(IDC_NETCARD).items.empty());
    // With nothing listed, no entry is selected, and open goes ahead with adapter -1 and then
    // reports failure.
    EXPECT_EQ(window.Control(IDC_NETCARD).selected, -1);
    EXPECT_TRUE(window.Messages().empty());  // nothing reported at listing
    Click(IDC_OPEN);
    ASSERT_EQ(library.opens.size(), 1u);
    EXPECT_EQ(library.opens[0].adapter, -1);
    EXPECT_EQ(window.Messages().back(), "无法打开设备！");
    EXPECT_EQ(dlg->m_hCard.load(), nullptr);
  }
}

// ---- Library version notice and the open path ----------------------------------

struct NoticeCase {
  FixedFileInfo version;
  const char *notice;
  bool oldOpen;
};

TEST_F(DialogTest, VersionNoticeChoosesTheOpenPath) {
  const NoticeCase cases[] = {
      {MakeVersion(3, 0, 14, 1023), "软件使用的函数库版本为：3.0.14.1023，此版本无法测试无线网卡！", true},
      {MakeVersion(3, 2, 0, 0),
       "软件使用的函数库版本为：3.2，此版本无法打开2015.9.1之前的控制卡，如果要测试，请使用V3.2之前的版本。",
       false},
      {MakeVersion(0, 0, 0, 0), "软件使用的函数库版本为：，此版本无法测试无线网卡！", true},
      {MakeVersion(4, 1, 0, 0), "软件使用的函数库版本为：4.1，此版本无法测试无线网卡！", true},
      {MakeVersion(3, 10, 0, 0),
       "软件使用的函数库版本为：3.10，此版本无法打开2015.9.1之前的控制卡，如果要测试，请使用V3.2之前的版本。",
       false},
      {MakeVersion(0, 0, 0, 7), "软件使用的函数库版本为：0.0.0.7，此版本无法测试无线网卡！", true},
  };
  for (const NoticeCase &c : cases) {
    SCOPED_TRACE(c.notice);
    platform.versions[kLibPath] = c.version;
    platform.loadable[kLibPath] = true;
    library.opens.clear();
    Init();
    EXPECT_EQ(Text(IDC_LIBVERSION), c.notice);
    EXPECT_EQ(dlg->m_bOldOpen, c.oldOpen ? 1 : 0);
    // The older open path disables the promiscuous box.
    EXPECT_EQ(window.Control(IDC_PROMISC).enabled, !c.oldOpen);
    EXPECT_EQ(window.Control(IDC_PROMISC).check, 1);  // disabled, but keeps its check

    // Adapter 1 and card list entry 5, which is card 5 because no scan found any cards.
    window.ComboSelect(IDC_NETCARD, 1);
    window.ComboSelect(IDC_CARDID, 5);
    Click(IDC_OPEN);
    ASSERT_EQ(library.opens.size(), 1u);
    EXPECT_EQ(library.opens[0].viaOpenX, !c.oldOpen);
    EXPECT_EQ(library.opens[0].adapter, 1);
    EXPECT_EQ(library.opens[0].card, 5);
    EXPECT_EQ(Text(IDC_OPEN), "关闭");
    Click(IDC_OPEN);
    // Ending the dialog between cases releases everything before the next Init replaces it.
    dlg->OnEnding(window);
  }
}

TEST_F(DialogTest, WithoutVersionResourceNothingIsShownAndOpenXIsUsed) {
  platform.versions.clear();
  platform.loadable[kLibPath] = true;
  Init();
  EXPECT_EQ(Text(IDC_LIBVERSION), "");
  EXPECT_EQ(dlg->m_bOldOpen, 0);
  EXPECT_TRUE(window.Control(IDC_PROMISC).enabled);
  Click(IDC_OPEN);
  ASSERT_EQ(library.opens.size(), 1u);
  EXPECT_TRUE(library.opens[0].viaOpenX);
}

TEST_F(DialogTest, OpenXGetsTimeoutAndCheckBoxStateAndTheLibraryIsReleased) {
  platform.versions[kLibPath] = MakeVersion(3, 2, 0, 0);
  platform.loadable[kLibPath] = true;
  Init();
  for (int check : {1, 0}) {
    window.SetCheck(IDC_PROMISC, check);
    Click(IDC_OPEN);
    ASSERT_NE(dlg->m_hCard.load(), nullptr);
    // The OpenX call gets a timeout of 40 and the box's check as its promiscuous flag.
    EXPECT_EQ(library.opens.back().timeout, 40);
    EXPECT_EQ(library.opens.back().promiscuous, check);
    // Loads and frees stay equal while the handle is open, so the library loaded for the call has
    // been released again.
    EXPECT_EQ(platform.loads, platform.frees);
    // The handle is used through the linked functions.
    EXPECT_EQ(Text(IDC_MODEL), "QEL3412E");
    Click(IDC_OPEN);
  }
}

TEST_F(DialogTest, NewerLibraryWithoutOpenXOrUnloadableFailsToOpen) {
  for (bool loadable : {true, false}) {
    SCOPED_TRACE(loadable ? "no QEL_OpenX" : "library cannot be loaded");
    platform.versions[kLibPath] = MakeVersion(3, 2, 0, 0);
    platform.loadable.clear();
    // A false entry stands for a library that loads but lacks OpenX; with the map left empty, the
    // library cannot be loaded at all.
    if (loadable) platform.loadable[kLibPath] = false;
    Init();
    const size_t before = window.Messages().size();
    Click(IDC_OPEN);
    EXPECT_EQ(window.Messages().size(), before + 1);
    EXPECT_EQ(window.Messages().back(), "无法打开设备！");
    EXPECT_EQ(window.Details().back(), std::string("the card library ") + kLibPath +
                                           (loadable ? " has no QEL_OpenX" : " cannot be loaded"));
    EXPECT_EQ(Text(IDC_OPEN), "打开");
    EXPECT_EQ(dlg->m_hCard.load(), nullptr);
    EXPECT_EQ(platform.loads, platform.frees);
    EXPECT_TRUE(library.opens.empty());
  }
}

// ---- Open, close and card information ------------------------------------------

TEST_F(DialogTest, OpenFailureShowsTheMessageWithTheReasonAndStaysClosed) {
  library.openStatus = 3;
  Init();
  Click(IDC_OPEN);
  EXPECT_EQ(window.Messages(), std::vector<std::string>{"无法打开设备！"});
  // The detail line joins the status number with the library's text for that status.
  EXPECT_EQ(window.Details(), std::vector<std::string>{"status 3: text of status 3"});
  EXPECT_EQ(Text(IDC_OPEN), "打开");
  EXPECT_EQ(dlg->m_hCard.load(), nullptr);
  // No card was read, so the model label keeps its initial text.
  EXPECT_EQ(Text(IDC_MODEL), "QEL3XXXE");
}

TEST_F(DialogTest, ClickWhileOpenOnlyClosesWhateverTheSelection) {
  Init();
  Click(IDC_OPEN);
  const QELHandle card = dlg->m_hCard.load();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(Text(IDC_OPEN), "关闭");
  window.ComboSelect(IDC_NETCARD, 1);
  window.ComboSelect(IDC_CARDID, 9);
  Click(IDC_OPEN);
  // Only the opened handle is closed, and the changed selection leads to no new open.
  EXPECT_EQ(library.closes, std::vector<QELHandle>{card});
  EXPECT_EQ(library.opens.size(), 1u);
  EXPECT_EQ(dlg->m_hCard.load(), nullptr);
  EXPECT_EQ(Text(IDC_OPEN), "打开");
  EXPECT_EQ(Text(IDC_MODEL), "QEL3412E");  // labels keep their values after closing
}

// The card IDs that answer on the selected adapter come first in the card ID
// list, the first of them selected; opening takes the ID of the entry.
TEST_F(DialogTest, FoundCardsComeFirstInTheCardIdList) {
  library.foundCards = {3, 17};
  Init();
  // Cards are scanned on adapter 0, the one selected at initialisation.
  EXPECT_EQ(library.scans, std::vector<int32_t>{0});
  const auto &items = window.Control(IDC_CARDID).items;
  ASSERT_EQ(items.size(), 64u);
  // Found IDs move to the front and are not repeated further down, so the list stays 64 long and
  // entry 4 is card 2.
  EXPECT_EQ((std::vector<std::string>(items.begin(), items.begin() + 5)),
            (std::vector<std::string>{"3", "17", "0", "1", "2"}));
  EXPECT_EQ(items.back(), "63");
  EXPECT_EQ(window.Control(IDC_CARDID).selected, 0);
  Click(IDC_OPEN);
  ASSERT_EQ(library.opens.size(), 1u);
  EXPECT_EQ(library.opens[0].card, 3);
  Click(IDC_OPEN);
  window.ComboSelect(IDC_CARDID, 4);  // "2"
  Click(IDC_OPEN);
  ASSERT_EQ(library.opens.size(), 2u);
  EXPECT_EQ(library.opens[1].card, 2);
}

// No card found, or no scan: the list stays 0..63.
TEST_F(DialogTest, WithoutFoundCardsTheListStaysInOrder) {
  // The scan fails, so the IDs it would report are ignored.
  library.scanStatus = 3;
  library.foundCards = {5};
  Init();
  const auto &items = window.Control(IDC_CARDID).items;
  ASSERT_EQ(items.size(), 64u);
  EXPECT_EQ(items[0], "0");
  EXPECT_EQ(items[5], "5");
  window.ComboSelect(IDC_CARDID, 9);
  Click(IDC_OPEN);
  ASSERT_EQ(library.opens.size(), 1u);
  EXPECT_EQ(library.opens[0].card, 9);
}

struct CardInfoCase {
  uint16_t model, firmware;
  const char *modelText, *versionText, *dateText;
};

TEST_F(DialogTest, CardInfoIsFormattedFromParameters635And511) {
  // The model word prints as four upper-case hex digits, and so does the firmware word. The dates
  // fit year 2000 plus the top seven bits, month the next four and day the low five. 0x1F2B splits
  // into 15, 9 and 11, giving 2015-09-11; 0xC821 splits into 100, 1 and 1, giving 20100-01-01.
  const CardInfoCase cases[] = {
      {0x3412, 0x1F2B, "QEL3412E", "1F2B", "2015-09-11"},
      {0xFFFF, 0x0000, "QELFFFFE", "0000", "2000-00-00"},
      {0x0001, 0xC821, "QEL0001E", "C821", "20100-01-01"},
      {0xABCD, 0xFFFF, "QELABCDE", "FFFF", "20127-15-31"},
  };
  Init();
  for (const CardInfoCase &c : cases) {
    SCOPED_TRACE(c.modelText);
    // The parameters are read at open, so each case opens the card and then closes it again.
    library.params[635] = c.model;
    library.params[511] = c.firmware;
    Click(IDC_OPEN);
    EXPECT_EQ(Text(IDC_MODEL), c.modelText);
    EXPECT_EQ(Text(IDC_VERSION), c.versionText);
    EXPECT_EQ(Text(IDC_DATE), c.dateText);
    Click(IDC_OPEN);
  }
}

TEST_F(DialogTest, FailedReadsKeepTheOlderLabels) {
  Init();
  Click(IDC_OPEN);
  Click(IDC_OPEN);
  library.params[635] = 0x1111;
  library.params[511] = 0x2222;
  // Only the model read fails here; the version is still read.
  library.readStatus[635] = 3;
  Click(IDC_OPEN);
  EXPECT_EQ(Text(IDC_MODEL), "QEL3412E");  // kept
  EXPECT_EQ(Text(IDC_VERSION), "2222");    // 511 read all the same
  Click(IDC_OPEN);
  // Now only 511 fails, so the version and date keep what the last successful read gave.
  library.readStatus = {{511, 3}};
  Click(IDC_OPEN);
  EXPECT_EQ(Text(IDC_MODEL), "QEL1111E");
  EXPECT_EQ(Text(IDC_VERSION), "2222");
  EXPECT_EQ(Text(IDC_DATE), FormatFirmwareDate(0x2222));
  // Failed reads raise no message box.
  EXPECT_TRUE(window.Messages().empty());
}

// ---- Timing test --------------------------------------------------------------

TEST(TimingLines, FormatsOfBothPhases) {
  // The average is the milliseconds over the count, with three decimals: 523 over 1000 gives
  // 0.523.
  EXPECT_EQ(FormatWriteLine(1000, 523), "发送 1000 次使用 523 ms,平均每次 0.523 ms;\r\n");
  EXPECT_EQ(FormatReadLine(1000, 611), "读取 1000 次使用 611 ms,平均每次 0.611 ms\r\n");
  // A zero count prints an average of 0 rather than dividing.
  EXPECT_EQ(FormatWriteLine(0, 0), "发送 0 次使用 0 ms,平均每次 0 ms;\r\n");
  EXPECT_EQ(FormatReadLine(0, 3), "读取 0 次使用 3 ms,平均每次 0 ms\r\n");
  EXPECT_EQ(FormatWriteLine(3, 1), "发送 3 次使用 1 ms,平均每次 0.333 ms;\r\n");
  // The elapsed time is unsigned, printed as a signed integer.
  EXPECT_EQ(FormatReadLine(1, 0xFFFFFFFFu), "读取 1 次使用 -1 ms,平均每次 4294967295.000 ms\r\n");
}

TEST_F(DialogTest, FullRunShowsTheWorkedExample) {
  Init();
  Click(IDC_OPEN);
  // The fake clock charges 523 µs per write and 611 µs per read, which makes 523 ms and 611 ms for
  // 1000 of each.
  RunTimingTest(1000);
  EXPECT_EQ(Text(IDC_RESULT),
            "发送 1000 次使用 523 ms,平均每次 0.523 ms;\r\n读取 1000 次使用 611 ms,平均每次 0.611 ms\r\n");
  const auto resultHistory = window.Control(IDC_RESULT).textHistory;
  ASSERT_GE(resultHistory.size(), 2u);
  EXPECT_EQ(resultHistory[resultHistory.size() - 2], "正在测试通信时间...");
  const auto buttonHistory = window.Control(IDC_TEST).textHistory;
  EXPECT_EQ(buttonHistory, (std::vector<std::string>{"停止", "测试通信时间"}));
  EXPECT_EQ(library.writes.load(), 1000);
  EXPECT_EQ(library.reads.load(), 1000);
  // Writes carry the iteration number from 0, so the last of 1000 writes carries 999.
  EXPECT_EQ(library.lastWritten.load(), 999);
  EXPECT_EQ(dlg->m_bStop.load(), 0);
  EXPECT_EQ(dlg->m_bTesting.load(), 0);
  // The worker's UI calls went through the UI thread.
  EXPECT_GE(window.callsFromOtherThreads.load(), 4);
}

TEST_F(DialogTest, FailingCallsAreRetriedInsideTheMeasuredTime) {
  Init();
  Click(IDC_OPEN);
  library.failNextCalls = 7;  // the first seven writes fail
  RunTimingTest(10);
  // Ten successes plus seven failures. The write line still counts 10 iterations, but all 17 calls
  // fall in its time: 17 × 523 µs truncates to 8 ms.
  EXPECT_EQ(library.writes.load(), 17);
  EXPECT_EQ(Text(IDC_RESULT), FormatWriteLine(10, 17 * 523 / 1000) + FormatReadLine(10, 10 * 611 / 1000));
}

TEST_F(DialogTest, ZeroOrNoCountRunsNeitherPhase) {
  Init();
  Click(IDC_OPEN);
  // Empty text and an overflowing count are both taken as zero.
  for (const char *count : {"0", "", "99999999999"}) {
    SCOPED_TRACE(count);
    window.SetText(IDC_COUNT, count);
    Click(IDC_TEST);
    ASSERT_TRUE(window.PumpUntil([&] { return !dlg->WorkerRunning(); }));
    EXPECT_EQ(Text(IDC_RESULT), "发送 0 次使用 0 ms,平均每次 0 ms;\r\n读取 0 次使用 0 ms,平均每次 0 ms\r\n");
  }
  EXPECT_EQ(library.writes.load() + library.reads.load(), 0);
}

TEST_F(DialogTest, NoCardOpenReportsThatInsteadOfAResult) {
  Init();
  RunTimingTest(5000);
  EXPECT_EQ(Text(IDC_RESULT), "未打开控制卡，请先打开设备。");
  EXPECT_EQ(Text(IDC_TEST), "测试通信时间");
  // Without an open card, no worker is started.
  EXPECT_EQ(platform.workersStarted.load(), 0);
  EXPECT_EQ(library.writes.load() + library.reads.load(), 0);
  // Once a card is open the same click times it.
  Click(IDC_OPEN);
  RunTimingTest(2);
  EXPECT_EQ(library.writes.load(), 2);
}

TEST_F(DialogTest, StopDuringWritesCountsTheInterruptedIterationAndSkipsReads) {
  Init();
  Click(IDC_OPEN);
  // From the 250th write on the card stops answering; stop is pressed during
  // the retries of that iteration.
  library.onCall = [&](bool write, int n) {
    // Calls count from 0, so failures begin at the 250th write, and stop comes at call 300 during
    // that write's retries. The write line counts 250 iterations, the interrupted one included,
    // over 300 calls: 156 ms. The reads are skipped.
    if (write && n == 249) library.failNextCalls = 1000000;
    if (write && n == 300) dlg->StartOrStopTest();
  };
  RunTimingTest(1000);
  library.failNextCalls = 0;
  EXPECT_EQ(Text(IDC_RESULT),
            FormatWriteLine(250, 300 * 523 / 1000) + "读取 0 次使用 0 ms,平均每次 0 ms\r\n");
  EXPECT_EQ(library.reads.load(), 0);
  EXPECT_EQ(dlg->m_bStop.load(), 1);
  EXPECT_EQ(Text(IDC_TEST), "测试通信时间");
}

TEST_F(DialogTest, StopDuringReadsKeepsTheWriteLineComplete) {
  Init();
  Click(IDC_OPEN);
  library.onCall = [&](bool write, int n) {
    if (!write && n == 40) dlg->StartOrStopTest();
  };
  RunTimingTest(100);
  // The 100 writes take 52 ms; the reads stop after 40, which take 24 ms.
  EXPECT_EQ(Text(IDC_RESULT), FormatWriteLine(100, 52) + FormatReadLine(40, 40 * 611 / 1000));
  EXPECT_EQ(dlg->m_bStop.load(), 1);
  // A new start clears the stop request.
  library.onCall = nullptr;
  RunTimingTest(3);
  EXPECT_EQ(dlg->m_bStop.load(), 0);
  EXPECT_EQ(Text(IDC_RESULT), FormatWriteLine(3, 1) + FormatReadLine(3, 1));
}

TEST_F(DialogTest, CountsAbove65536WrapTheWrittenValue) {
  // Zero costs keep the 65,538 iterations quick.
  library.writeCostUs = 0;
  library.readCostUs = 0;
  Init();
  Click(IDC_OPEN);
  RunTimingTest(65538);
  EXPECT_EQ(library.writes.load(), 65538);
  // The written value wraps at 65,536, so iteration 65,536 writes 0 and 65,537 writes 1.
  EXPECT_EQ(library.writesAt65536.load(), 0);
  EXPECT_EQ(library.lastWritten.load(), 1);
}

TEST_F(DialogTest, OnlyOneWorkerAtATime) {
  Init();
  Click(IDC_OPEN);
  library.writeCostUs = 0;
  // Two clicks before the worker's first step: the second one is a stop request.
  Click(IDC_TEST);
  // This click lands before the worker's first step and is taken as a stop, so only one worker
  // starts.
  Click(IDC_TEST);
  ASSERT_TRUE(window.PumpUntil([&] { return !dlg->WorkerRunning(); }));
  EXPECT_EQ(platform.workersStarted.load(), 1);
  EXPECT_EQ(dlg->m_bStop.load(), 1);
}

TEST_F(DialogTest, ClosingTheCardDuringATestStopsTheWorkerFirst) {
  Init();
  Click(IDC_OPEN);
  library.failNextCalls = 1000000;  // the card stops answering: endless retries
  std::atomic<bool> inRetries{false};
  library.onCall = [&](bool, int n) {
    // A call number of 50 with every call failing means the worker is deep in the retries of its
    // first write.
    if (n == 50) inRetries = true;
  };
  window.SetInt(IDC_COUNT, 1000);
  Click(IDC_TEST);
  ASSERT_TRUE(window.PumpUntil([&] { return inRetries.load(); }));
  // The worker is blocked in its calls and needs the UI thread for its last
  // texts: closing must serve them and not deadlock.
  Click(IDC_OPEN);
  EXPECT_FALSE(dlg->WorkerRunning());
  // The worker stops before the handle closes, so no call reaches a closed handle.
  EXPECT_EQ(library.callsOnClosedHandle.load(), 0);
  EXPECT_EQ(library.closes.size(), 1u);
  EXPECT_EQ(Text(IDC_OPEN), "打开");
  EXPECT_EQ(Text(IDC_TEST), "测试通信时间");
  // The interrupted first iteration is still counted in the write line.
  EXPECT_EQ(Text(IDC_RESULT).rfind("发送 1 次使用", 0), 0u);
}

TEST_F(DialogTest, EndingTheDialogDuringATestStopsTheWorkerThenClosesTheCard) {
  Init();
  Click(IDC_OPEN);
  library.failNextCalls = 1000000;
  std::atomic<bool> running{false};
  library.onCall = [&](bool, int) { running = true; };
  Click(IDC_TEST);
  ASSERT_TRUE(window.PumpUntil([&] { return running.load(); }));
  dlg->OnEnding(window);
  EXPECT_FALSE(dlg->WorkerRunning());
  EXPECT_EQ(library.closes.size(), 1u);
  EXPECT_EQ(library.callsOnClosedHandle.load(), 0);
  // Resetting dlg here keeps TearDown from ending the dialog a second time.
  dlg.reset();
}

// ---- Usage notes and start-up ---------------------------------------------------

TEST_F(DialogTest, UsageNotesRunModallyOverTheMainDialog) {
  Init();
  Click(IDC_NOTES);
  ASSERT_EQ(platform.modalRuns.size(), 1u);
  EXPECT_EQ(platform.modalRuns[0].templateId, IDD_MYTIP);
  EXPECT_EQ(platform.modalRuns[0].owner, &window);
  EXPECT_EQ(platform.modalRuns[0].tipText, kUsageText);
  EXPECT_EQ(CMyTip().GetRuntimeClass(), "CMyTip");
}

TEST(UsageText, HasItsLengthTabsAndBlankLine) {
  const std::string text(kUsageText);
  size_t codePoints = 0;
  // Counting every byte except UTF-8 continuation bytes (10xxxxxx) counts code points.
  for (unsigned char c : text) codePoints += (c & 0xC0) != 0x80;
  EXPECT_EQ(codePoints, 246u);
  EXPECT_EQ(text.rfind("\t此软件仅用于", 0), 0u);
  EXPECT_NE(text.find("\r\n\t1、"), std::string::npos);
  EXPECT_NE(text.find("\r\n\t2、"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\n注意："), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(ProbixApp, RunsTheMainDialogAndEndsWithIt) {
  FakeClock clock;
  FakePlatform platform{clock, nullptr};
  FakeLibrary library{clock};
  CProbixApp app;
  EXPECT_EQ(app.m_dwRestartManagerSupportFlags, 1u);
  std::string notice;
  platform.linkedLibraryPath = kLibPath;
  platform.versions[kLibPath] = MakeVersion(3, 0, 14, 1023);
  // The script runs while the modal dialog is up, so it captures the notice the dialog set at
  // initialisation.
  platform.script = [&](FakeWindow &window, DialogProc &) { notice = window.Control(IDC_LIBVERSION).text; };
  // InitInstance runs the main dialog modally and returns false once it ends.
  EXPECT_FALSE(app.InitInstance(platform, library));
  ASSERT_EQ(platform.modalRuns.size(), 1u);
  EXPECT_EQ(platform.modalRuns[0].templateId, IDD_PROBIX_DIALOG);
  EXPECT_EQ(notice, "软件使用的函数库版本为：3.0.14.1023，此版本无法测试无线网卡！");
}

}  // namespace
}  // namespace probix::testing
