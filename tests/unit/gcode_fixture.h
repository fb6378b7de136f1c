// G-code tests: a card fixture with files in a private folder, and the wire
// trace of the frames a run sent, decoded into one readable line each.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace qeltest {

// A whole file as it stands (empty when it cannot be read).
inline std::string ReadText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One line per request frame on `channel`:
//   W16 <address>@<axis> <value>     parameter writes (several items: joined by "; ")
//   W32 <address>@<axis> <value>     (signed)
//   WAIT <address>@<axis> mask=<m> value=<v> timeout=<t>   a wait command of card FIFO 2
//   BITS <address>@<axis> or=<o> xor=<x>
//   LINE vel=<v> end=<e> pos=<p,...>
//   ARC vel=<v> end=<e> pos=<p,...> centre=<c0>,<c1> dir=<d>
inline std::string DescribeFrame(const Bytes &frame) {
  const std::vector<std::uint16_t> w = PayloadWords(frame);
  std::ostringstream out;
  if (w.size() < 3) return "RAW";
  const std::uint16_t command = w[2];
  auto i32 = [&](std::size_t k) { return static_cast<std::int32_t>(w[k] | (std::uint32_t{w[k + 1]} << 16)); };
  const unsigned kind = command & 0xE000u;
  if (kind == 0x4000u) {
    const unsigned n = command & 0x3FFu;
    if (n == 0) {
      out << "BITS " << (w[3] & 1023u) << '@' << ((w[3] >> 10) & 15u) << " or=" << w[4] << " xor=" << w[5];
      return out.str();
    }
    struct Item {
      unsigned address, axis, width;
      std::int64_t value;
    };
    std::vector<Item> items;
    std::size_t k = 3;
    for (unsigned i = 0; i < n && k < w.size(); ++i) {
      const unsigned width = (w[k] >> 14) + 1u;
      Item it{w[k] & 1023u, (w[k] >> 10) & 15u, width, width == 1 ? w[k + 1] : i32(k + 1)};
      items.push_back(it);
      k += 1 + width;
    }
    if (items.size() == 5 && items[0].address == 359) {  // FIFO 2 wait registers
      out << "WAIT " << items[2].value << '@' << items[3].value << " mask=" << items[1].value
          << " value=" << items[0].value << " timeout=" << static_cast<std::uint32_t>(items[4].value);
      return out.str();
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out << "; ";
      out << (items[i].width == 1 ? "W16 " : "W32 ") << items[i].address << '@' << items[i].axis << ' '
          << items[i].value;
    }
    return out.str();
  }
  if (kind == 0xC000u || kind == 0xE000u) {
    const unsigned count = command & 0x1Fu;
    out << (kind == 0xC000u ? "LINE" : "ARC") << " vel=" << i32(3) << " end=" << i32(5) << " pos=";
    for (unsigned i = 0; i < count; ++i) out << (i ? "," : "") << i32(7 + 2 * i);
    if (kind == 0xE000u) {
      const std::size_t t = 7 + 2 * count;
      out << " centre=" << i32(t) << ',' << i32(t + 2) << " dir=" << (w[t + 4] != 0 ? 1 : 0);
    }
    return out.str();
  }
  out << "CMD " << command;
  return out.str();
}

class GcodeTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("gcode_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    h = Open();
    QEL_GPause(0);
  }
  void TearDown() override {
    QEL_GPause(0);
    CardTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string WriteFile(const std::string &name, const std::string &content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  bool Configure(const std::string &text) {
    return QEL_GInitCfg(h, WriteFile("config.cfg", text).c_str()) == 1;
  }

  // Trace of the frames sent on `channel` from frame number `from` on.
  std::vector<std::string> Trace(std::uint8_t channel, std::size_t from = 0) {
    std::vector<std::string> lines;
    const std::vector<Bytes> sent = Sent();
    for (std::size_t i = from; i < sent.size(); ++i)
      if (sent[i][15] == channel) lines.push_back(DescribeFrame(sent[i]));
    return lines;
  }

  // Runs a program; returns the trace of channel 9 it produced.
  std::vector<std::string> RunTrace(const std::string &program, uint8_t *ok = nullptr,
                                    int32_t *index = nullptr) {
    const std::size_t before = Sent().size();
    int32_t result = -1;
    const uint8_t r = QEL_GFun(h, program.c_str(), &result);
    if (ok != nullptr) *ok = r;
    if (index != nullptr) *index = result;
    return Trace(9, before);
  }

  std::filesystem::path dir_;
  QELHandle h = nullptr;
};

// The configuration of most run tests: X 1000 and Y 500 counts per unit, axis
// maps X 0 and Y 1, time scale 1000, working velocity 10.
inline constexpr const char *kBaseConfig =
    "XdistScale = 1000\nYdistScale = 500\nZdistScale = 100\nXaxisMap = 0\nYaxisMap = 1\nZaxisMap = 2\n"
    "timeScale = 1000\nworkVel = 10\nfastVel = 20\nworkAcc = 100\nfastAcc = 200\n"
    "MainAxisMap = 3\nMaindistScale = 10\nCoolant1 = 3\nCoolant2 = 5\n";

}  // namespace qeltest
