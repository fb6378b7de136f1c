// A scripted exchange with card 3 for the dissector test (dissector_test.sh):
// one request of every kind the dissector decodes, sent through the library
// to qelemu, which records the frames with --pcap. Also a reply made bad by
// the emulator's fault injector (and its resend), foreign frames, and one
// raw request with a corrupted header checksum and one cut short. What went over the wire is
// checked afterwards, in the capture file, by dissector_check.py.
//
// Runs only inside the namespace of scripts/netns-run, with --control and
// "--capture 3/1:10,-20,30". Exits 0 when every call returned as expected.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <qelnet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frames.h"
#include "peer_support.h"

namespace {

constexpr int kCard = 3;
int failures = 0;

void expect(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "dissector_driver: %s failed\n", what);
    ++failures;
  }
}
void expect_ok(std::int32_t status, const char *what) {
  if (status != QEL_OK) std::fprintf(stderr, "dissector_driver: %s returned %d\n", what, status);
  expect(status == QEL_OK, what);
}

// Sends one frame as it stands on the PC side of the veth pair.
bool send_raw(const char *ifname, const qelwire::Bytes &frame) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
  to.sll_halen = ETH_ALEN;
  std::memcpy(to.sll_addr, frame.data(), ETH_ALEN);
  const bool sent = to.sll_ifindex != 0 &&
                    sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
                        static_cast<ssize_t>(frame.size());
  close(fd);
  return sent;
}

}  // namespace

int main() {
  std::string why;
  if (!qelpeer::InTestNamespace(why)) {
    std::fprintf(stderr, "dissector_driver: refusing to run: %s\n", why.c_str());
    return 2;
  }
  const char *ifname = qelpeer::TestAdapterName();
  const auto names = qelpeer::ListAdapters();
  int adapter = -1;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == ifname) adapter = static_cast<int>(i);
  if (adapter < 0) {
    std::fprintf(stderr, "dissector_driver: adapter %s not listed\n", ifname);
    return 2;
  }

  // seq 1 and 2: the protocol's two worked examples.
  QELHandle h = nullptr;
  expect_ok(QEL_Open(&h, adapter, kCard), "QEL_Open");
  if (h == nullptr) return 1;
  expect_ok(QEL_SetParam16(h, 12, 0x1234, 1, 0), "QEL_SetParam16");
  // seq 3, 4: a 32-bit write and a read of two items.
  expect_ok(QEL_SetParam32(h, 100, 0x12345678, 2, 0), "QEL_SetParam32");
  ParamItem items[2] = {{12, 1, 1, 0}, {100, 2, 2, 0}};
  expect_ok(QEL_GetMulParam(h, items, 2), "QEL_GetMulParam");
  expect(items[0].value == 0x1234 && items[1].value == 0x12345678, "read values");
  // seq 5: a wait in card FIFO 2 (parameter 307 of axis 0 == 5, time-out 50).
  expect_ok(QEL_WaitParam(h, 307, 5, 50, 0, 2), "QEL_WaitParam");
  // seq 6-8: segments into FIFO 2.
  LineNRecord line{};
  line.count = 2;
  line.pos[0] = 1000;
  line.pos[1] = -1;
  expect_ok(QEL_AddLineN(h, &line, 2), "QEL_AddLineN");
  expect_ok(QEL_AddArc(h, 100, 200, 50, 0, 1, 2), "QEL_AddArc");
  LineNWithVelRecord fast{};
  fast.vel = 65536;
  fast.endVel = 0;
  fast.count = 1;
  fast.pos[0] = 5;
  expect_ok(QEL_AddLineNWithVel(h, &fast, 2), "QEL_AddLineNWithVel");
  // seq 9: contour words on the contour channel.
  const std::uint16_t contour[3] = {1, 2, 3};
  expect_ok(QEL_PutContourData(h, contour, 3, 4), "QEL_PutContourData");
  // seq 10: an event table of one record, at once.
  EventRecord event{};
  event.kind = 8;
  event.cond = 1;
  event.param1 = 12;
  event.axis1 = 0;
  event.value = 1000;
  event.param2 = 23;
  event.axis2 = 1;
  expect_ok(QEL_InstallEvent(h, &event, 1, 0), "QEL_InstallEvent");
  // seq 11: the capture read of axis 1 (three values wait there).
  std::int32_t values[10] = {};
  std::int32_t received = -1, waiting = -1;
  expect_ok(QEL_GetCapData(h, 10, values, &received, &waiting, 1), "QEL_GetCapData");
  expect(received == 3 && waiting == 0 && values[1] == -20, "captured values");
  // seq 12-15: register 5 written and read back over the service channels.
  expect_ok(QEL_ReserveWR(h, 5, 0xBEEF), "QEL_ReserveWR");
  std::int32_t status = -1;
  expect(QEL_ReserveGR(h, 5, &status) == 0xBEEF && status == QEL_OK, "QEL_ReserveGR");
  // The serial memory's signature: select, 0xAB, three dummy bytes, one byte back, release.
  expect(QEL_ReserveRID(h, &status) == 18 && status == QEL_OK, "QEL_ReserveRID");
  // Four bytes programmed at 0x1000 and read back.
  const std::uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  expect_ok(QEL_ReserveWEB(h, 0x1000, 4, data), "QEL_ReserveWEB");
  expect_ok(QEL_ReserveWFWE(h), "QEL_ReserveWFWE");
  std::uint8_t back[4] = {};
  expect_ok(QEL_ReserveREB(h, 0x1000, back, 4), "QEL_ReserveREB");
  expect(std::memcmp(back, data, 4) == 0, "bytes read back");
  // The longest request: an event table of 32 records (260 payload words).
  std::vector<EventRecord> table(32, event);
  expect_ok(QEL_InstallEvent(h, table.data(), 32, 0), "QEL_InstallEvent of 32 records");
  // A reply refusing the request for good (status bit 1).
  expect(qelpeer::EmuCommand("status 2 1") == "ok", "control: status 2 1");
  expect(QEL_SetParam16(h, 307, 9, 0, 0) == QEL_ECARDREFUSED, "QEL_SetParam16 refused");

  // A reply with a corrupted header checksum: the library drops it and resends.
  expect(qelpeer::EmuCommand("bad-checksum 1") == "ok", "control: bad-checksum 1");
  expect_ok(QEL_SetParam16(h, 307, 7, 0, 0), "QEL_SetParam16 past a bad reply");
  // Two foreign frames before one reply: another EtherType, and a reply from card 4.
  expect(qelpeer::EmuCommand("foreign 2") == "ok", "control: foreign 2");
  std::uint16_t axes = 0;
  expect_ok(QEL_GetParam16(h, 634, &axes, 0), "QEL_GetParam16 among foreign frames");
  expect(qelpeer::EmuCommand("foreign 0") == "ok", "control: foreign 0");

  // A full turn of the sequence byte: the library's own requests carry the
  // raw requests' sequence bytes too, so those are found by their content.
  for (int i = 0; i < 256; ++i) expect_ok(QEL_GetParam16(h, 634, &axes, 0), "a turn of reads");

  // A request whose header checksum is wrong: the card stays silent.
  qelwire::Bytes bad =
      qelwire::Request(kCard, 0x77, qelwire::kChannelImmediate,
                       qelwire::Seal(qelwire::kCommandRead | 1, {qelwire::ItemHeader(634, 0)}), 2);
  bad[qelwire::kHeaderSumAt] ^= 0x5A;
  expect(send_raw(ifname, bad), "raw request with a bad header checksum");
  // A request cut short: its length word promises 10 payload words, the frame holds 3.
  qelwire::Bytes cut =
      qelwire::Request(kCard, 0x78, qelwire::kChannelImmediate, {8, qelwire::kMarker, 0x4001});
  cut[qelwire::kLengthAt] = 10;
  qelwire::PutWord(&cut[qelwire::kHeaderSumAt], qelwire::WordSum(cut.data(), 9));
  cut.resize(qelwire::kHeaderBytes + 6);
  expect(send_raw(ifname, cut), "raw request cut short");
  // One more exchange: once its reply is back, the emulator has taken (and
  // recorded) the raw frame before it.
  expect_ok(QEL_GetParam16(h, 635, &axes, 0), "last QEL_GetParam16");
  expect_ok(QEL_Close(h), "QEL_Close");
  return failures == 0 ? 0 : 1;
}
