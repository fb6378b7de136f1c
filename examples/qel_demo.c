/*
 * qel_demo - a small C program on libQELnet: list the adapters, open a card,
 * show what it is, and time parameter writes and reads.
 *
 *   qel_demo [ADAPTER [CARD_ID]]
 *
 * ADAPTER is the adapter's name as the listing shows it (default: the
 * QEL_TEST_ADAPTER environment variable); CARD_ID defaults to 0.
 * Written in C on purpose: it shows that qelnet.h is usable from C.
 */
#define _POSIX_C_SOURCE 200809L

#include <qelnet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define EXCHANGES 1000

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

int main(int argc, char **argv) {
  const char *wanted = argc > 1 ? argv[1] : getenv("QEL_TEST_ADAPTER");
  const int32_t card_id = argc > 2 ? (int32_t)strtol(argv[2], NULL, 0) : 0;
  int32_t count = 0, slots = 0, adapter = -1, status, i;
  char *names = NULL;
  QELHandle card = NULL;
  uint16_t axes = 0, model = 0, firmware = 0, value = 0;
  double t0, write_us, read_us;

  if (wanted == NULL || *wanted == '\0') {
    fprintf(stderr, "usage: qel_demo ADAPTER [CARD_ID]   (or set QEL_TEST_ADAPTER)\n");
    return 2;
  }

  /* 1. The adapters, as the library numbers them.  A device without a
   *    description shows its device name.  The count first, then a buffer
   *    of one 256-byte slot per adapter (again if adapters appeared). */
  status = QEL_FindNetCardN(NULL, 0, &count);
  while (status == QEL_OK && count > slots) {
    slots = count;
    free(names);
    names = calloc((size_t)slots, QEL_ADAPTER_NAME_SLOT);
    if (names == NULL) {
      fprintf(stderr, "out of memory\n");
      return 1;
    }
    status = QEL_FindNetCardN(names, slots, &count);
  }
  if (status != QEL_OK) {
    fprintf(stderr, "QEL_FindNetCardN failed with status %d: %s\n", (int)status, QEL_StatusText(status));
    return 1;
  }
  printf("%d adapters:\n", (int)count);
  for (i = 0; i < count; ++i) {
    const char *slot = names + (size_t)i * QEL_ADAPTER_NAME_SLOT;
    printf("  %2d  %s\n", (int)i, slot);
    if (adapter < 0 && strcmp(slot, wanted) == 0) adapter = i;
  }
  free(names);
  if (adapter < 0) {
    fprintf(stderr, "adapter %s is not in the list\n", wanted);
    return 1;
  }

  /* 2. Open the card; the library reads its axis count on the way. */
  status = QEL_Open(&card, adapter, card_id);
  if (status != QEL_OK) {
    fprintf(stderr, "QEL_Open(adapter %d = %s, card %d) failed with status %d: %s\n", (int)adapter, wanted,
            (int)card_id, (int)status, QEL_StatusText(status));
    return 1;
  }
  printf("card %d opened on adapter %d (%s)\n", (int)card_id, (int)adapter, wanted);

  /* 3. What the card is: axis count, model word, firmware word. */
  if ((status = QEL_GetParam16(card, 634, &axes, 0)) != QEL_OK ||
      (status = QEL_GetParam16(card, 635, &model, 0)) != QEL_OK ||
      (status = QEL_GetParam16(card, 511, &firmware, 0)) != QEL_OK) {
    fprintf(stderr, "reading the card's identity failed with status %d\n", (int)status);
    QEL_Close(card);
    return 1;
  }
  printf("axes: %u\nmodel: 0x%04X\nfirmware: 0x%04X\n", (unsigned)axes, (unsigned)model, (unsigned)firmware);

  /* 4. Communication time: writes, then reads, of parameter 307. */
  t0 = now_us();
  for (i = 0; i < EXCHANGES; ++i) {
    if ((status = QEL_SetParam16(card, 307, (uint16_t)i, 0, 0)) != QEL_OK) break;
  }
  write_us = now_us() - t0;
  if (status == QEL_OK) {
    t0 = now_us();
    for (i = 0; i < EXCHANGES; ++i) {
      if ((status = QEL_GetParam16(card, 307, &value, 0)) != QEL_OK) break;
    }
    read_us = now_us() - t0;
  }
  if (status != QEL_OK) {
    fprintf(stderr, "exchange %d failed with status %d\n", (int)i, (int)status);
    QEL_Close(card);
    return 1;
  }
  printf("%d writes of parameter 307: %.1f ms, %.1f us per exchange\n", EXCHANGES, write_us / 1e3,
         write_us / EXCHANGES);
  printf("%d reads of parameter 307:  %.1f ms, %.1f us per exchange (last value %u)\n", EXCHANGES,
         read_us / 1e3, read_us / EXCHANGES, (unsigned)value);

  status = QEL_Close(card);
  if (status != QEL_OK) {
    fprintf(stderr, "QEL_Close failed with status %d\n", (int)status);
    return 1;
  }
  return 0;
}
