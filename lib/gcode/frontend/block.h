// The first phase of translating a block: its codes sorted by what they do.
//
// A block goes through three phases in the translator (translate.cpp):
// - classify (ClassifyBlock, here): every G and M code looked up in the code
//   tables (codes.cpp) and filed under its kind; nothing is checked against
//   the program's state and nothing is written;
// - check (Translator::Check): the refusals that need no output, in a fixed
//   order, so that the first fault of a block is the one reported;
// - emit (Translator::Emit): one step per kind in the RS274 order of execution
//   (feed, spindle speed, tool, tool change / spindle / coolant, dwell, modes,
//   motion, program end).  A step may still refuse what only its turn can
//   tell (a dwell beyond the card's tick count, an arc whose radii differ).
//
// A new kind of code (a plane, a work offset, a canned cycle, a tool table,
// cutter compensation, a program stop) gets its Action and its rows in
// codes.cpp, a field in BlockCodes, a case in ClassifyBlock, its rules in
// Check and its step in Emit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gcode/frontend/codes.h"
#include "gcode/frontend/lexer.h"

namespace qel::gcode::frontend {

// What a code says for the report: a note, or a refusal that ends the
// translation.
struct Remark {
  std::string code;  // the code's name ("G17", "M6")
  std::string why;
  bool refusal = false;
};

// A block's codes by kind.  Repeated codes of one kind: the last one counts,
// except motion (two are a refusal) and the spindle and coolant codes (each
// one runs, in block order).
struct BlockCodes {
  std::int32_t motion = kNoCode;      // kG0 .. kG3
  bool motion_off = false;            // G80
  bool dwell = false;                 // G4
  std::int32_t units = kNoCode;       // kG20, kG21
  std::int32_t distance = kNoCode;    // kG90, kG91
  std::int32_t path = kNoCode;        // kG61, kG61_1, kG64
  bool tool_length = false;           // G43
  bool tool_change = false;           // M6
  std::vector<std::int32_t> spindle;  // kM3 kM4 kM5, in block order
  std::vector<std::int32_t> coolant;  // kM7 kM8 kM9, in block order
  std::int32_t end = kNoCode;         // kM2, kM30
  // The notes and refusals of the G codes, then of the M codes, in block
  // order; each list ends at its first refusal.
  std::vector<Remark> g_remarks, m_remarks;
};

BlockCodes ClassifyBlock(const SourceBlock &block);

}  // namespace qel::gcode::frontend
