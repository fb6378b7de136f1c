// The exports the reply fuzz target calls, one table entry per export: how
// its arguments come from the input, the statuses its documentation allows,
// and what it may store when it fails.  Shared by the target and the seed
// generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelnet.h"
#include "reply_input.h"

namespace qelfuzz {

// What a call may ask of the wire under it.
class Wire {
 public:
  virtual ~Wire() = default;
  // Frames the library has sent so far.
  virtual int Sends() const = 0;
};

// Number of entries in the call table.
std::size_t CallCount();
// The export behind operation byte op.
const char *CallName(std::uint8_t op);

// Calls the export of operation byte op on handle (opened on adapter 0 with
// card kHarnessCard) with arguments read from args, and checks its status
// and outputs; a broken rule prints what was wrong and aborts.  With
// QEL_FUZZ_TRACE set in the environment each call prints its status.
void RunCall(std::uint8_t op, Reader &args, QELHandle handle, const Wire &wire);

// Aborts with a message naming the export when ok is false.
void Require(bool ok, const char *call, const char *rule);

}  // namespace qelfuzz
