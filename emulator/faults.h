// The fault injector: what happens to a reply on its way out (status words,
// drops, corrupted headers, held-back duplicates, cut reads) and the foreign
// frames sent before it.  Faults are set for all cards (shared) or for one
// card (card-scoped); a reply of a card takes each fault from the card's own
// set first and from the shared set when the card's count is used up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "card.h"

namespace qelemu {

class FaultInjector {
 public:
  Faults faults;  // shared by all cards

  // The faults of card id alone (created empty on first use).
  Faults &card_faults(int id) { return cards_[id].faults; }
  Faults card_faults(int id) const;

  // Every fault back to none, shared and card-scoped; held-back duplicates stay.
  void clear();

  // True when the next reply of card id carries an injected status with a
  // refusal bit: the card then does not take the request.
  bool refuses_next(int id) const;

  // Applies the faults to the reply of request `seq` of card `id` and appends
  // what actually goes out: foreign frames, held-back duplicates, the reply.
  void deliver(int id, std::uint8_t seq, Outcome out, std::vector<Frame> &sent);

  void forget_duplicates();

 private:
  Frame foreign_frame(int id, std::uint8_t seq);

  // A card's own faults and the duplicate held back from its own reply; the
  // duplicate of a shared late-duplicate fault goes out before any card's next reply.
  struct Scoped {
    Faults faults;
    std::optional<Frame> pending_duplicate;
  };
  std::map<int, Scoped> cards_;
  std::optional<Frame> pending_duplicate_;
  unsigned foreign_counter_ = 0;
};

}  // namespace qelemu
