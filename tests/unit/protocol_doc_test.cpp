// The worked frames of docs/protocol.md against the library and the card
// model: every "frames NAME" block of the document is the wire traffic of one
// call in the table below, byte for byte.
//
// In a block, "> HEX" is a request the library sends and "< HEX" the card's
// reply to the request before it; a line that starts with spaces goes on with
// the frame above it, and "..." lets requests pass until the next one shown.
// A request is written up to the end of its payload (what follows is padding);
// a reply up to its last word of meaning, the rest of it must be zero.
//
// Run with QEL_PRINT_FRAMES=1 to print the frames each call makes (to write a
// new block).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace qeltest {
namespace {

using qelwire::Bytes;

// The calls behind the blocks, made on card 3 (4 axes) after QEL_Open.  A
// block without a call ("open") shows QEL_Open's own read.
struct Example {
  const char *name;
  std::function<void(QELHandle)> call;
};

const std::vector<Example> &Examples() {
  static const std::vector<Example> table = {
      {"open", nullptr},
      {"write", [](QELHandle h) { QEL_SetParam16(h, 12, 0x1234, 1, 0); }},
      {"read",
       [](QELHandle h) {
         ParamItem items[2] = {{307, 0, 2, 0}, {511, 0, 1, 0}};
         QEL_SetParam32(h, 307, 0x00012345, 0, 0);
         QEL_GetMulParam(h, items, 2);
       }},
      {"bit-write", [](QELHandle h) { QEL_SetParamBit(h, 307, 4, 1, 0, 1); }},
      {"wait", [](QELHandle h) { QEL_WaitTime(h, 500, 2); }},
      {"capture",
       [](QELHandle h) {
         int32_t data[2] = {}, received = 0, waiting = 0;
         QEL_GetCapData(h, 2, data, &received, &waiting, 1);
       }},
      {"event",
       [](QELHandle h) {
         EventRecord e{};
         e.kind = 1;
         e.cond = 2;
         e.param1 = 12;
         e.axis1 = 0;
         e.value = -2;
         e.param2 = 307;
         e.axis2 = 1;
         QEL_InstallEvent(h, &e, 1, 0);
       }},
      {"line",
       [](QELHandle h) {
         LineNRecord r{};
         r.count = 2;
         r.pos[0] = 1000;
         r.pos[1] = -1000;
         QEL_AddLineN(h, &r, 2);
       }},
      {"arc-line-with-vel",
       [](QELHandle h) { QEL_AddSpiralWithVel(h, 0x10000, 0, 100, 0, 50, 50, 0, 1, 3); }},
      {"contour",
       [](QELHandle h) {
         const uint16_t words[3] = {0x0001, 0x0203, 0xFFFF};
         QEL_PutContourData(h, words, 3, 4);
       }},
      {"start", [](QELHandle h) { QEL_StartIFIFO(h); }},
      {"register",
       [](QELHandle h) {
         int32_t status = 0;
         QEL_ReserveWR(h, 5, 0xBEEF);
         QEL_ReserveGR(h, 5, &status);
       }},
      {"signature",
       [](QELHandle h) {
         int32_t status = 0;
         QEL_ReserveRID(h, &status);
       }},
      {"program",
       [](QELHandle h) {
         const uint8_t data[2] = {0x5A, 0xC3};
         QEL_ReserveWEB(h, 0x012345, 2, data);
       }},
  };
  return table;
}

struct Line {
  char kind;  // '>' request, '<' reply, '.' skip
  Bytes bytes;
};
using Blocks = std::map<std::string, std::vector<Line>>;

// The "frames NAME" blocks of the document.
Blocks ReadBlocks(const std::string &path) {
  std::ifstream in(path);
  Blocks blocks;
  std::string text, name;
  bool inside = false;
  while (std::getline(in, text)) {
    if (!inside) {
      if (text.rfind("```frames ", 0) == 0) {
        name = text.substr(10);
        inside = true;
        EXPECT_EQ(blocks.count(name), 0u) << "two blocks named " << name;
        blocks[name];
      }
      continue;
    }
    if (text.rfind("```", 0) == 0) {
      inside = false;
    } else if (text == "...") {
      blocks[name].push_back({'.', {}});
    } else if (text.rfind("> ", 0) == 0 || text.rfind("< ", 0) == 0) {
      blocks[name].push_back({text[0], qelwire::Hex(text.substr(2))});
    } else if (text.rfind("  ", 0) == 0 && !blocks[name].empty()) {
      const Bytes more = qelwire::Hex(text);
      Bytes &last = blocks[name].back().bytes;
      last.insert(last.end(), more.begin(), more.end());
    } else {
      ADD_FAILURE() << "block " << name << ": a line of no known kind: " << text;
    }
  }
  EXPECT_FALSE(inside) << "block " << name << " is not closed";
  return blocks;
}

std::string HexText(const Bytes &b) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", b[i]);
    out += two;
  }
  return out;
}

// A request up to the end of its payload: its length word counts the words
// (a payload of more than 255 words fills the whole word).
Bytes Meaningful(const Bytes &request) {
  std::size_t words = request[16];
  if (request.size() > 20 + 2 * 255) words = qelwire::GetWord(&request[16]);
  return Bytes(request.begin(),
               request.begin() + static_cast<long>(std::min(request.size(), 20 + 2 * words)));
}

// A reply without its trailing zero words (at least the header).
Bytes Trimmed(const Bytes &reply) {
  std::size_t n = reply.size();
  while (n > 20 && reply[n - 1] == 0 && reply[n - 2] == 0) n -= 2;
  return Bytes(reply.begin(), reply.begin() + static_cast<long>(n));
}

class ProtocolDoc : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    emu.add_card(3, 4);
  }
};

TEST_F(ProtocolDoc, WorkedFramesAreWhatTheLibraryAndTheCardSend) {
  const Blocks blocks = ReadBlocks(QEL_PROTOCOL_DOC);
  const bool print = std::getenv("QEL_PRINT_FRAMES") != nullptr;
  for (const Example &example : Examples()) {
    SCOPED_TRACE(example.name);
    net.With(kDev, [](EmuTransport::Wire &w) {
      w.sent.clear();
      w.answered.clear();
      return 0;
    });
    QELHandle card = Open(3);
    ASSERT_NE(card, nullptr);
    std::size_t from = 0;
    if (example.call) {
      from = Sent().size();
      example.call(card);
    }
    QEL_Close(card);
    opened.clear();
    const auto [sent, answered] =
        net.With(kDev, [](EmuTransport::Wire &w) { return std::make_pair(w.sent, w.answered); });

    if (print) {
      std::printf("```frames %s\n", example.name);
      for (std::size_t i = from; i < sent.size(); ++i) {
        std::printf("> %s\n", HexText(Meaningful(sent[i])).c_str());
        if (!answered[i].empty()) std::printf("< %s\n", HexText(Trimmed(answered[i])).c_str());
      }
      std::printf("```\n");
    }

    const auto block = blocks.find(example.name);
    ASSERT_NE(block, blocks.end()) << "docs/protocol.md has no block \"frames " << example.name << "\"";
    std::size_t at = from;  // the next sent frame to compare
    std::size_t last = 0;   // the request the next reply answers
    bool skipping = false;
    for (const Line &line : block->second) {
      if (line.kind == '.') {
        skipping = true;
      } else if (line.kind == '>') {
        while (skipping && at < sent.size() && Meaningful(sent[at]) != line.bytes) ++at;
        ASSERT_LT(at, sent.size()) << "the library sent no request " << HexText(line.bytes);
        EXPECT_EQ(HexText(Meaningful(sent[at])), HexText(line.bytes));
        EXPECT_EQ(sent[at].size(), qelwire::FrameLength((line.bytes.size() - 20) / 2));
        last = at++;
        skipping = false;
      } else {
        const Bytes &reply = answered[last];
        ASSERT_FALSE(reply.empty()) << "the card did not answer " << HexText(Meaningful(sent[last]));
        ASSERT_GE(reply.size(), line.bytes.size());
        EXPECT_EQ(HexText(Bytes(reply.begin(), reply.begin() + static_cast<long>(line.bytes.size()))),
                  HexText(line.bytes));
        EXPECT_EQ(Trimmed(reply).size() <= line.bytes.size(), true)
            << "the reply goes on: " << HexText(reply);
      }
    }
  }
  for (const auto &[name, lines] : blocks) {
    bool known = false;
    for (const Example &example : Examples()) known = known || name == example.name;
    EXPECT_TRUE(known) << "block \"frames " << name << "\" has no call in this test";
  }
}

}  // namespace
}  // namespace qeltest
