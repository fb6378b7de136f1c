// Shared fixture: one adapter "qel0" wired to an emulated card.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emu_transport.h"
#include "qelnet.h"

namespace qeltest {

using qelwire::Hex;
using qelwire::PayloadWords;
using qelwire::StartsWith;

// A call on an open handle, for tables of cases.
using Call = std::function<int32_t(QELHandle)>;

// A call that must be refused before anything is sent, and the status it gives.
struct RefusalCase {
  const char *name;
  Call call;
  int32_t status;
};
inline void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

// A handle that was never opened: one byte past an open one.
inline QELHandle Unknown(QELHandle h) { return reinterpret_cast<QELHandle>(reinterpret_cast<char *>(h) + 1); }

class CardTest : public ::testing::Test {
 protected:
  static constexpr const char *kDev = "qel0";

  void SetUp() override {
    emu.add_card(0, 4);
    net.devices = {{kDev, "", &emu}};
    ListAdapters();
  }

  void TearDown() override {
    for (QELHandle h : opened) QEL_Close(h);
  }

  void ListAdapters() {
    std::vector<char> names(16 * QEL_ADAPTER_NAME_SLOT);
    int32_t n = 0;
    ASSERT_EQ(QEL_FindNetCard(names.data(), &n), QEL_OK);
  }

  QELHandle Open(int32_t card_id = 0, int32_t adapter = 0) {
    QELHandle h = nullptr;
    EXPECT_EQ(QEL_Open(&h, adapter, card_id), QEL_OK);
    if (h != nullptr) opened.push_back(h);
    return h;
  }

  int Sends() { return net.Sends(kDev); }
  int EmptyReads() { return net.EmptyReads(kDev); }
  Bytes LastSent() { return net.LastSent(kDev); }
  std::vector<Bytes> Sent() {
    return net.With(kDev, [](EmuTransport::Wire &w) { return w.sent; });
  }
  void SetFaults(const qelemu::Faults &f) { emu.set_faults(f); }
  // The card answers the next `sends` frames normally, then takes faults f.
  void SetFaultsAfter(int sends, const qelemu::Faults &f) {
    net.With(kDev, [&](EmuTransport::Wire &w) {
      w.faults_after_sends = sends;
      w.later_faults = f;
      return 0;
    });
  }

  qelemu::Emulator emu;
  EmuTransport net;
  ScopedTransport scope{net};
  std::vector<QELHandle> opened;
};

}  // namespace qeltest
