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

/* The RS485 stop frames both libraries hold: per port (1..16) five slots of up to 256 bytes. */
#define BOARD_SIM_MAX_PORT 16
#define BOARD_SIM_SLOTS 5
#define BOARD_SIM_MAX_FRAME 256

typedef struct {
  int length;
  uint8_t bytes[BOARD_SIM_MAX_FRAME];
} board_sim_frame_slot;

typedef struct {
  board_sim_frame_slot slots[BOARD_SIM_MAX_PORT][BOARD_SIM_SLOTS];
} board_sim_frames;

/* All of these expect the caller to hold the library's lock. -1 on a bad argument. */
int board_sim_frames_clear_port(board_sim_frames* frames, int port);
int board_sim_frames_store(board_sim_frames* frames, int port, int slot, int length,
                           const uint8_t* data);
void board_sim_frames_clear_all(board_sim_frames* frames);
/* Copies up to `capacity` bytes of the slot's frame; returns its length. */
int board_sim_frames_read(const board_sim_frames* frames, int port, int slot, uint8_t* buffer,
                          int capacity);
