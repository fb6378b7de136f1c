/*
 * A card library of a later version for the inspector's tests: it exports
 * QEL_OpenX, which opens a card through libQELnet after checking its
 * arguments, and remembers the read time-out and promiscuous choice it got.
 */
#include <stdint.h>

#include "qelnet.h"

static int32_t lastTimeout = -1;
static int32_t lastPromiscuous = -1;

__attribute__((visibility("default"))) int32_t QEL_OpenX(QELHandle *handle, int32_t adapter, int32_t cardID,
                                                         int32_t timeoutMs, int32_t promiscuous) {
  lastTimeout = timeoutMs;
  lastPromiscuous = promiscuous;
  if (handle == 0 || timeoutMs <= 0 || (promiscuous != 0 && promiscuous != 1)) return QEL_EINVAL;
  return QEL_Open(handle, adapter, cardID);
}

__attribute__((visibility("default"))) void QELX_LastOpenX(int32_t *timeoutMs, int32_t *promiscuous) {
  *timeoutMs = lastTimeout;
  *promiscuous = lastPromiscuous;
}
