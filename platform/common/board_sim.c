#include "board_sim.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int board_sim_enter(board_sim_function* function) {
  ++function->calls;
  if (!function->forced) return 0;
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
  return n < 0 || (size_t)n >= capacity ? -1 : 0;
}

int board_sim_read_int(const char* path, int64_t min, int64_t max, int64_t* value) {
  FILE* file = fopen(path, "r");
  if (file == NULL) return -1;
  char text[64];
  const size_t n = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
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
