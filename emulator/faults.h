// The fault injector: what happens to a reply on its way out (status words,
// drops, corrupted headers, held-back duplicates, cut reads) and the foreign
// frames sent before it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "card.h"

namespace qelemu {

class FaultInjector {
 public:
  Faults faults;

  // True when the next reply carries an injected status with a refusal bit:
  // the card then does not take the request.
  bool refuses_next() const;

  // Applies the faults to the reply of request `seq` of card `id` and appends
  // what actually goes out: foreign frames, a held-back duplicate, the reply.
  void deliver(int id, std::uint8_t seq, Outcome out, std::vector<Frame> &sent);

  void forget_duplicate() { pending_duplicate_.reset(); }

 private:
  Frame foreign_frame(int id, std::uint8_t seq);

  std::optional<Frame> pending_duplicate_;
  unsigned foreign_counter_ = 0;
};

}  // namespace qelemu
