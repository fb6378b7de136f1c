// Bad input from the caller: every export answers with its status and sends
// nothing.
#include <functional>

#include "fixture.h"

namespace qeltest {
namespace {

// A refused call: the status it must return, and a callable that is given the open handle. Several
// callables ignore that handle and use closed or forged instead.
struct BadCall {
  const char *name;
  int32_t status;
  std::function<int32_t(QELHandle)> call;
};

class ArgsTest : public CardTest {};

TEST_F(ArgsTest, RefusedBeforeAnythingIsSent) {
  QELHandle h = Open();
  // This handle is closed by hand and then taken off the fixture's opened list, since it is
  // already closed.
  QELHandle closed = Open();
  ASSERT_EQ(QEL_Close(closed), QEL_OK);
  opened.pop_back();
  QELHandle forged = reinterpret_cast<QELHandle>(&h);  // never a handle
  // Each bad item differs from item in one field, so each refusal is tied to that field.
  ParamItem item{307, 0, 1, 0};
  ParamItem bad_width{307, 0, 4, 0};
  ParamItem bad_axis{307, 9, 1, 0};
  ParamItem bad_address{1024, 0, 1, 0};
  ParamItem negative_address{-1, 0, 1, 0};
  uint16_t u16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;

  // Names with "Before" pass two bad arguments, and the status shows which check comes first. An
  // axis error wins over a FIFO error, a bad bit wins over the forged handle, and a bad FIFO wins
  // over the forged handle.
  const BadCall calls[] = {
      {"SetClosed", QEL_EHANDLE, [&](QELHandle) { return QEL_SetParam16(closed, 307, 1, 0, 0); }},
      {"GetForged", QEL_EHANDLE, [&](QELHandle) { return QEL_GetParam16(forged, 307, &u16, 0); }},
      {"CloseNull", QEL_EHANDLE, [](QELHandle) { return QEL_Close(nullptr); }},
      {"CloseForged", QEL_EHANDLE, [&](QELHandle) { return QEL_Close(forged); }},
      {"MulNull", QEL_EINVAL, [](QELHandle x) { return QEL_SetMulParam(x, nullptr, 1, 0); }},
      {"MulZero", QEL_EINVAL, [&](QELHandle x) { return QEL_SetMulParam(x, &item, 0, 0); }},
      {"MulNegative", QEL_EINVAL, [&](QELHandle x) { return QEL_SetMulParam(x, &item, -5, 0); }},
      {"MulWidth", QEL_EINVAL, [&](QELHandle x) { return QEL_SetMulParam(x, &bad_width, 1, 0); }},
      {"MulAxisBeforeFifo", QEL_EAXIS, [&](QELHandle x) { return QEL_SetMulParam(x, &bad_axis, 1, 7); }},
      {"MulFifo", QEL_EFIFO, [&](QELHandle x) { return QEL_SetMulParam(x, &item, 1, 4); }},
      {"MulAddress", QEL_EINVAL, [&](QELHandle x) { return QEL_SetMulParam(x, &bad_address, 1, 0); }},
      {"Set16Fifo", QEL_EFIFO, [](QELHandle x) { return QEL_SetParam16(x, 307, 1, 0, -1); }},
      {"Set32Axis", QEL_EAXIS, [](QELHandle x) { return QEL_SetParam32(x, 307, 1, 4, 0); }},
      {"Set48Address", QEL_EINVAL, [](QELHandle x) { return QEL_SetParam48(x, 1024, 1, 0, 0); }},
      {"Set16NegativeAxis", QEL_EAXIS, [](QELHandle x) { return QEL_SetParam16(x, 307, 1, -1, 0); }},
      {"SetBit16", QEL_EINVAL, [](QELHandle x) { return QEL_SetParamBit(x, 307, 16, 1, 0, 0); }},
      {"SetBitBeforeHandle", QEL_EINVAL,
       [&](QELHandle) { return QEL_SetParamBit(forged, 307, 16, 1, 0, 0); }},
      {"TurnBit", QEL_EINVAL, [](QELHandle x) { return QEL_TurnParamBit(x, 307, 99, 0, 0); }},
      {"OrXorFifo", QEL_EFIFO, [](QELHandle x) { return QEL_ORXORParam(x, 307, 1, 1, 0, 9); }},
      {"GetMulNull", QEL_EINVAL, [](QELHandle x) { return QEL_GetMulParam(x, nullptr, 1); }},
      {"GetMulZero", QEL_EINVAL, [&](QELHandle x) { return QEL_GetMulParam(x, &item, 0x10000); }},
      {"GetMulWidth", QEL_EINVAL, [&](QELHandle x) { return QEL_GetMulParam(x, &bad_width, 1); }},
      {"GetMulAddress", QEL_EINVAL, [&](QELHandle x) { return QEL_GetMulParam(x, &negative_address, 1); }},
      {"Get16Null", QEL_EINVAL, [](QELHandle x) { return QEL_GetParam16(x, 307, nullptr, 0); }},
      {"Get32Null", QEL_EINVAL, [](QELHandle x) { return QEL_GetParam32(x, 307, nullptr, 0); }},
      {"Get48Null", QEL_EINVAL, [](QELHandle x) { return QEL_GetParam48(x, 307, nullptr, 0); }},
      {"Get32Axis", QEL_EAXIS, [&](QELHandle x) { return QEL_GetParam32(x, 307, &i32, 4); }},
      {"Get48Address", QEL_EINVAL, [&](QELHandle x) { return QEL_GetParam48(x, 2000, &i64, 0); }},
      {"GetBitNull", QEL_EINVAL, [](QELHandle x) { return QEL_GetParamBit(x, 307, nullptr, 1, 0); }},
      {"WaitFifo0", QEL_EFIFO, [](QELHandle x) { return QEL_WaitParamMask(x, 307, 1, 1, 0, 0, 0); }},
      {"WaitFifoBeforeHandle", QEL_EFIFO,
       [&](QELHandle) { return QEL_WaitParamMask(forged, 307, 1, 1, 0, 0, 4); }},
      {"WaitUnknown", QEL_EHANDLE, [&](QELHandle) { return QEL_WaitParam(forged, 307, 1, 0, 0, 1); }},
      {"WaitAxis", QEL_EAXIS, [](QELHandle x) { return QEL_WaitParam(x, 307, 1, 0, 5, 1); }},
      {"WaitTimeFifo", QEL_EFIFO, [](QELHandle x) { return QEL_WaitTime(x, 10, 0); }},
      {"WaitBit", QEL_EINVAL, [](QELHandle x) { return QEL_WaitParamBit(x, 307, 16, 1, 0, 0, 1); }},
  };
  // Sends() is read before and after each call, so a refused call must not put a single frame on
  // the wire.
  for (const BadCall &c : calls) {
    const int before = Sends();
    EXPECT_EQ(c.call(h), c.status) << c.name;
    EXPECT_EQ(Sends(), before) << c.name;
  }

  // GetParamBit: a bad bit leaves the output alone; a failed read stores 0.
  u16 = 7;
  EXPECT_EQ(QEL_GetParamBit(h, 307, &u16, 16, 0), QEL_EINVAL);
  EXPECT_EQ(u16, 7);
  // All 16 bits are set, so a read of bit 3 that worked would store 1. Finding 0 shows that the
  // failure path cleared the output.
  emu.set_param(0, 307, 0, 0xFFFF);
  qelemu::Faults silent;
  // The "silent" faults leave the read without a reply.
  silent.drop = 100;
  SetFaults(silent);
  EXPECT_EQ(QEL_GetParamBit(h, 307, &u16, 3, 0), QEL_ENOREPLY);
  EXPECT_EQ(u16, 0);
  // Clearing the faults lets the next call show that the handle still works after the failed
  // exchange.
  SetFaults({});
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 0, 0), QEL_OK);  // still usable
}

}  // namespace
}  // namespace qeltest
