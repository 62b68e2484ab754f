#pragma once

/* Helpers shared by the board-library stand-ins: the per-function call table (counters and
 * forced results) and the small value files of the sample plant. Internal to each library. */

#include <stddef.h>
#include <stdint.h>

#define BOARD_SIM_EXPORT __attribute__((visibility("default")))

/* One library function as the control API sees it. */
typedef struct {
  const char* name;
  int has_status; /* returns a status that can be forced */
  int forced;
  int rc;
  int successes_left;
  int calls;
} board_sim_function;

/* Counts a call and gives the forced result (0 when the call is to do its work). The caller
 * holds the library's lock. */
int board_sim_enter(board_sim_function* function);
board_sim_function* board_sim_find(board_sim_function* table, size_t count, const char* name);
int board_sim_force(board_sim_function* table, size_t count, const char* name, int successes,
                    int rc);
void board_sim_reset_table(board_sim_function* table, size_t count);

/* Builds "$VELK_ROOT/run/board/<name>" (no prefix when VELK_ROOT is unset). 0 on success. */
int board_sim_file_path(const char* name, char* buffer, size_t capacity);
/* Reads a file holding one integer (decimal, or hexadecimal with 0x). 0 on success; the value
 * is left alone when the file is missing or does not hold a number in 32 bits. */
int board_sim_read_int(const char* path, int64_t min, int64_t max, int64_t* value);
