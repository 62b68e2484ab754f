/*
 * Counts calls and injects failures for simulated board functions, and stores frames by port and
 * slot. A library function passes its table entry to board_sim_enter first and does its work only
 * on 0; board_sim_force decides what that entry returns later. Two more helpers build a path under
 * the run directory and parse one bounded integer from a file. Nothing here locks, so callers
 * serialise access to a shared table or frame store.
 */
#include "board_sim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int board_sim_enter(board_sim_function* function) {
  ++function->calls;
  if (!function->forced) return 0;
  /* The granted successes are used up before the failure starts: with successes 2 and rc -5, two
     calls return 0 and later ones return -5. */
  if (function->successes_left > 0) {
    --function->successes_left;
    return 0;
  }
  return function->rc;
}

board_sim_function* board_sim_find(board_sim_function* table, size_t count, const char* name) {
  if (name == NULL) return NULL;
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(table[i].name, name) == 0) return &table[i];
  }
  return NULL;
}

int board_sim_force(board_sim_function* table, size_t count, const char* name, int successes,
                    int rc) {
  board_sim_function* function = board_sim_find(table, count, name);
  if (function == NULL || !function->has_status || successes < 0) return -1;
  function->forced = rc != 0;
  function->rc = rc;
  function->successes_left = rc != 0 ? successes : 0;
  return 0;
}

void board_sim_reset_table(board_sim_function* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    table[i].forced = 0;
    table[i].rc = 0;
    table[i].successes_left = 0;
    table[i].calls = 0;
  }
}

int board_sim_file_path(const char* name, char* buffer, size_t capacity) {
  const char* root = getenv("VELK_ROOT");
  if (root == NULL || strcmp(root, "/") == 0) root = "";
  const int n = snprintf(buffer, capacity, "%s/run/board/%s", root, name);
  /* snprintf returns the length it wanted, so a result equal to capacity already means the path
     was cut. */
  return n < 0 || (size_t)n >= capacity ? -1 : 0;
}

int board_sim_read_int(const char* path, int64_t min, int64_t max, int64_t* value) {
  /* Read every 100 ms by the sampling threads: plain system calls, no stream buffer. */
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[64];
  size_t n = 0;
  /* One byte stays free for the terminator; short reads are joined until end of file or 63 bytes. */
  while (n < sizeof(text) - 1) {
    const ssize_t got = read(fd, text + n, sizeof(text) - 1 - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += (size_t)got;
  }
  close(fd);
  text[n] = '\0';
  char* end = NULL;
  errno = 0;
  const long long parsed = strtoll(text, &end, 0);
  if (end == text || errno != 0) return -1;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0' || parsed < min || parsed > max) return -1;
  *value = parsed;
  return 0;
}

static int valid_slot(int port, int slot) {
  return port >= 1 && port <= BOARD_SIM_MAX_PORT && slot >= 1 && slot <= BOARD_SIM_SLOTS;
}

int board_sim_frames_clear_port(board_sim_frames* frames, int port) {
  if (port < 1 || port > BOARD_SIM_MAX_PORT) return -1;
  /* Length 0 marks a slot as empty; the old bytes stay but board_sim_frames_read no longer copies
     them. */
  for (int slot = 0; slot < BOARD_SIM_SLOTS; ++slot) frames->slots[port - 1][slot].length = 0;
  return 0;
}

int board_sim_frames_store(board_sim_frames* frames, int port, int slot, int length,
                           const uint8_t* data) {
  if (!valid_slot(port, slot) || data == NULL || length <= 0 || length > BOARD_SIM_MAX_FRAME) {
    return -1;
  }
  board_sim_frame_slot* target = &frames->slots[port - 1][slot - 1];
  memcpy(target->bytes, data, (size_t)length);
  target->length = length;
  return 0;
}

void board_sim_frames_clear_all(board_sim_frames* frames) { memset(frames, 0, sizeof(*frames)); }

int board_sim_frames_read(const board_sim_frames* frames, int port, int slot, uint8_t* buffer,
                          int capacity) {
  if (!valid_slot(port, slot)) return -1;
  const board_sim_frame_slot* source = &frames->slots[port - 1][slot - 1];
  const int length = source->length;
  if (buffer != NULL && capacity > 0) {
    /* The copy is cut to capacity while the full length is returned: a 10-byte frame read with
       capacity 4 copies 4 bytes and returns 10. */
    memcpy(buffer, source->bytes, (size_t)(length < capacity ? length : capacity));
  }
  return length;
}
