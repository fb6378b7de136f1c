// Tests of the command FIFOs: queue order, waits, holds and time.
#include <gtest/gtest.h>

#include "emu_test.h"

namespace {
using namespace emutest;

TEST_F(Card, LaterKindsTakeTheirPlaceInAFifo) {
  queue_wait(2, 633, 0, 0xFFFF, 0, 50);
  EXPECT_EQ(status_of(request(kId, ++seq, 9, param_payload(0x8001, {1, 2}), 0)), 0);
  wire_write(9, {{77, 0, 1, 1}});
  EXPECT_EQ(emu.param(kId, 565, 0), 3);
  emu.advance(50);
  EXPECT_EQ(emu.param(kId, 565, 0), 0);
  EXPECT_EQ(emu.param(kId, 77, 0), 1);
}

TEST_F(Card, FifoWaitHoldsUntilConditionOrTimeout) {
  for (int fifo = 1; fifo <= 3; ++fifo) {
    SCOPED_TRACE(fifo);
    emu.reset_cards();
    const std::uint8_t ch = std::array<std::uint8_t, 3>{1, 9, 10}[fifo - 1];
    queue_wait(fifo, 700, 2, 0x0F00, 0x0300, 100);
    wire_write(ch, {{701, 0, 1, 1}});
    wire_write(ch, {{701, 0, 1, 2}});
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 3u);
    EXPECT_EQ(emu.param(kId, 701, 0), 0);
    emu.set_param(kId, 700, 2, 0x0200);  // masked value differs
    emu.advance(99);
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 3u);
    wire_write(0, {{700, 2, 1, 0xF3FF}});  // (0xF3FF & 0x0F00) == 0x0300
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 0u);
    EXPECT_EQ(emu.param(kId, 701, 0), 2);

    queue_wait(fifo, 700, 2, 0xFFFF, 0x1234, 100);
    wire_write(ch, {{701, 0, 1, 3}});
    emu.advance(99);
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 2u);
    emu.advance(1);
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 0u);
    EXPECT_EQ(emu.param(kId, 701, 0), 3);
  }
}

TEST_F(Card, WaitsRunBackToBackWithinOneAdvance) {
  // Two timed waits on 633 (which never reads 0) and a write between them.
  queue_wait(2, 633, 0, 0xFFFF, 0, 100);
  wire_write(9, {{10, 0, 1, 1}});
  queue_wait(2, 633, 0, 0xFFFF, 0, 100);
  wire_write(9, {{10, 0, 1, 2}});
  EXPECT_EQ(emu.param(kId, 565, 0), 4);
  EXPECT_EQ(wire_read(565, 0, 1), 4u);
  EXPECT_EQ(emu.ms_to_next_deadline(), 100u);
  emu.advance(150);  // first wait ends at 100, the second began then
  EXPECT_EQ(emu.param(kId, 10, 0), 1);
  EXPECT_EQ(emu.fifo_fill(kId, 2), 2u);
  EXPECT_EQ(emu.ms_to_next_deadline(), 50u);
  emu.advance(50);
  EXPECT_EQ(emu.param(kId, 10, 0), 2);
  EXPECT_EQ(emu.fifo_fill(kId, 2), 0u);
  EXPECT_FALSE(emu.ms_to_next_deadline().has_value());
}

TEST_F(Card, FifosAreIndependentAndForeverMeansForever) {
  queue_wait(1, 633, 0, 0xFFFF, 0, 0xFFFFFFFF);
  wire_write(1, {{20, 0, 1, 1}});
  wire_write(10, {{21, 0, 1, 1}});  // FIFO 3 is not held by FIFO 1
  wire_write(0, {{22, 0, 1, 1}});   // nor is immediate execution
  EXPECT_EQ(emu.param(kId, 21, 0), 1);
  EXPECT_EQ(emu.param(kId, 22, 0), 1);
  EXPECT_FALSE(emu.ms_to_next_deadline().has_value());
  for (int i = 0; i < 3; ++i) emu.advance(0xFFFFFFFF);
  EXPECT_EQ(emu.param(kId, 20, 0), 0);
  EXPECT_EQ(emu.fifo_fill(kId, 1), 2u);
  emu.set_param(kId, 633, 0, 0);  // 633 still reads nonzero
  EXPECT_EQ(emu.fifo_fill(kId, 1), 2u);
  // Only a reset empties a FIFO held for ever.
  emu.reset_cards();
  EXPECT_EQ(emu.fifo_fill(kId, 1), 0u);
}

TEST_F(Card, WaitWatchingAnotherFifo) {
  queue_wait(3, 30, 1, 0x00FF, 0x0042, 0xFFFFFFFF);
  wire_write(10, {{31, 0, 1, 5}});
  queue_wait(1, 633, 0, 0xFFFF, 0, 10);
  wire_write(1, {{30, 1, 1, 0x1142}});
  EXPECT_EQ(emu.param(kId, 31, 0), 0);
  emu.advance(10);  // FIFO 1 finishes its wait, writes 30, which releases FIFO 3
  EXPECT_EQ(emu.param(kId, 31, 0), 5);
  EXPECT_EQ(emu.fifo_fill(kId, 1) + emu.fifo_fill(kId, 3), 0u);
}

}  // namespace
