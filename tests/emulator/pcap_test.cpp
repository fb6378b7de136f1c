// The capture file qelemu writes (--pcap), read back with libpcap.
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emu_test.h"
#include "pcap_file.h"

namespace emutest {
namespace {

using qelemu::PcapFile;

struct Record {
  long sec = 0, usec = 0;
  std::uint32_t wire_len = 0;
  Frame bytes;
};

// Every record of the file, through libpcap; fails the test when libpcap
// does not take the file or it is not an Ethernet capture.
std::vector<Record> read_back(const std::string &path) {
  std::vector<Record> out;
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t *p = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, err);
  EXPECT_NE(p, nullptr) << err;
  if (p == nullptr) return out;
  EXPECT_EQ(pcap_datalink(p), DLT_EN10MB);
  EXPECT_EQ(pcap_snapshot(p), static_cast<int>(PcapFile::kSnapLength));
  EXPECT_EQ(pcap_get_tstamp_precision(p), PCAP_TSTAMP_PRECISION_MICRO);
  pcap_pkthdr *h = nullptr;
  const u_char *data = nullptr;
  int rc = 0;
  while ((rc = pcap_next_ex(p, &h, &data)) == 1)
    out.push_back({h->ts.tv_sec, h->ts.tv_usec, h->len, Frame(data, data + h->caplen)});
  EXPECT_EQ(rc, PCAP_ERROR_BREAK) << pcap_geterr(p);  // the end of the file, not a broken record
  pcap_close(p);
  return out;
}

class PcapFileTest : public Card {
 protected:
  // A file of this test process's own: ctest runs the tests of this suite
  // side by side, each in a process of its own.
  std::string path = ::testing::TempDir() + "qelemu_pcap_test_" + std::to_string(getpid()) + ".pcap";
  ~PcapFileTest() override { std::remove(path.c_str()); }
};

// As qelemu records an exchange: the frame received, then every frame sent
// for it, in order, the fault injector's foreign frames and held-back
// duplicates included.
TEST_F(PcapFileTest, HoldsEveryFrameInOrder) {
  PcapFile file;
  std::string why;
  ASSERT_TRUE(file.open(path, why)) << why;
  Faults f;
  f.foreign_frames = 1;
  f.late_duplicate = 1;
  emu.set_faults(f);

  std::vector<Frame> expected;
  for (std::uint8_t n = 1; n <= 2; ++n) {
    const Frame rq = read_frame(kId, n, {{634, 0, 1, 0}});
    ASSERT_TRUE(file.write(rq.data(), rq.size()));
    expected.push_back(rq);
    for (const Frame &out : send(rq)) {
      ASSERT_TRUE(file.write(out.data(), out.size()));
      expected.push_back(out);
    }
  }
  // request, foreign, reply; request, foreign, duplicate of the first reply, reply
  ASSERT_EQ(expected.size(), 7u);
  EXPECT_EQ(expected[5], expected[2]);

  const auto records = read_back(path);
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].bytes, expected[i]);
    EXPECT_EQ(records[i].wire_len, expected[i].size());
    if (i > 0) {
      EXPECT_GE(records[i].sec * 1'000'000 + records[i].usec,
                records[i - 1].sec * 1'000'000 + records[i - 1].usec);
    }
  }
}

// Timestamps keep the microseconds of the time given; a frame longer than the
// snapshot length is stored cut, with its length on the wire.
TEST_F(PcapFileTest, StampsAndLengths) {
  PcapFile file;
  std::string why;
  ASSERT_TRUE(file.open(path, why)) << why;
  const Frame small = read_frame(kId, 1, {{12, 1, 1, 0}});
  const Frame huge(PcapFile::kSnapLength + 100, 0xAB);
  ASSERT_TRUE(file.write(small.data(), small.size(), std::timespec{1'800'000'000, 123'456'789}));
  ASSERT_TRUE(file.write(huge.data(), huge.size(), std::timespec{1'800'000'001, 999'999'999}));
  const auto records = read_back(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sec, 1'800'000'000);
  EXPECT_EQ(records[0].usec, 123'456);
  EXPECT_EQ(records[0].bytes, small);
  EXPECT_EQ(records[1].usec, 999'999);
  EXPECT_EQ(records[1].bytes.size(), PcapFile::kSnapLength);
  EXPECT_EQ(records[1].wire_len, huge.size());
}

// A writer that is killed (no destructor, no exit handlers) leaves a file
// that holds every record it wrote.
TEST_F(PcapFileTest, KilledWriterLeavesReadableFile) {
  const Frame rq = read_frame(kId, 7, {{634, 0, 1, 0}});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PcapFile file;
    std::string why;
    if (!file.open(path, why)) _exit(1);
    for (int i = 0; i < 3; ++i)
      if (!file.write(rq.data(), rq.size())) _exit(1);
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  const auto records = read_back(path);
  ASSERT_EQ(records.size(), 3u);
  for (const auto &r : records) EXPECT_EQ(r.bytes, rq);
}

TEST_F(PcapFileTest, UnwritablePathIsRefused) {
  PcapFile file;
  std::string why;
  EXPECT_FALSE(file.open("/nonexistent-dir/x.pcap", why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(file.write(nullptr, 0));
}

}  // namespace
}  // namespace emutest
