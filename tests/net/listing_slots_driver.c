/*
 * listing_slots_driver SLOTS MIN_COUNT - lists the adapters with
 * QEL_FindNetCardN into SLOTS slots followed by guard bytes, and checks that
 * the listing reported at least MIN_COUNT adapters, filled exactly the slots
 * it was given and wrote nothing past them.  Exit 0 when all holds, else 1
 * with one line on standard error.
 */
#include <qelnet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define GUARD_BYTES 4096
#define FILL 0x5A

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: listing_slots_driver SLOTS MIN_COUNT\n");
    return 2;
  }
  const int32_t slots = (int32_t)atoi(argv[1]);
  const int32_t min_count = (int32_t)atoi(argv[2]);
  const size_t bytes = (size_t)slots * QEL_ADAPTER_NAME_SLOT;
  unsigned char *buffer = malloc(bytes + GUARD_BYTES);
  if (buffer == NULL) return 1;
  memset(buffer, FILL, bytes + GUARD_BYTES);

  int32_t count = -1;
  const int32_t status = QEL_FindNetCardN((char *)buffer, slots, &count);
  if (status != QEL_OK) {
    fprintf(stderr, "QEL_FindNetCardN: status %d: %s\n", (int)status, QEL_StatusText(status));
    return 1;
  }
  if (count < min_count || count <= slots) {
    fprintf(stderr, "count %d: wanted at least %d and more than the %d slots\n", (int)count, (int)min_count,
            (int)slots);
    return 1;
  }
  for (int32_t i = 0; i < slots; ++i) {
    const unsigned char *slot = buffer + (size_t)i * QEL_ADAPTER_NAME_SLOT;
    if (slot[0] == 0 || memchr(slot, 0, QEL_ADAPTER_NAME_SLOT) == NULL) {
      fprintf(stderr, "slot %d is empty or not terminated\n", (int)i);
      return 1;
    }
  }
  for (size_t k = 0; k < GUARD_BYTES; ++k) {
    if (buffer[bytes + k] != FILL) {
      fprintf(stderr, "byte %zu past the %d slots was written\n", k, (int)slots);
      return 1;
    }
  }
  printf("%d adapters listed, %d slots filled, nothing written past them\n", (int)count, (int)slots);
  free(buffer);
  return 0;
}
