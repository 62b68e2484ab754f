#pragma once

/* Control API of our libctif stand-in: lets tests queue change words, fire the callback, set
 * the current contacts, force failures and read back what the stop-frame logic holds. Not part
 * of the board's library.
 *
 * For the sample plant: while started, the library reads $VELK_ROOT/run/board/contacts (the
 * contact mask, bit n-1 for contact n) every 100 ms; each change of it queues a change word and
 * calls the callback. Without a mask set here, ctif_get_current_contact answers from that
 * file, and 0 without it. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CTIF_SIM_MAX_PORT 16
#define CTIF_SIM_SLOTS 5
#define CTIF_SIM_MAX_FRAME 256
/* Change words beyond this many waiting push out the oldest. */
#define CTIF_SIM_QUEUE_CAPACITY 1024

/* Back to the state of a freshly loaded library; stops the file watcher. */
void ctif_sim_reset(void);
/* Queues a change word (no callback). */
void ctif_sim_queue_contact_word(uint32_t word);
/* Calls the registered callback with `value` on a thread of the library and waits for it to
 * return. -1 when no callback is registered. */
int ctif_sim_fire_callback(int value);
/* The mask ctif_get_current_contact gives from now on. */
void ctif_sim_set_current_contact(uint32_t mask);
/* From now on the named function returns `rc` without doing its work; rc 0 lifts the forcing.
 * -1 for an unknown name or a function that returns no status. */
int ctif_sim_force_result(const char* function, int rc);
/* As ctif_sim_force_result, but the next `successes` calls still succeed. */
int ctif_sim_force_result_after(const char* function, int successes, int rc);
/* Calls of the named function since the last reset; -1 for an unknown name. */
int ctif_sim_call_count(const char* function);
int ctif_sim_is_started(void);
/* The mask given to the last successful ctif_start. */
int ctif_sim_start_mask(void);
int ctif_sim_has_callback(void);
/* Copies the frame of a channel's slot (at most `capacity` bytes); its length, 0 when the
 * slot is empty, -1 for an invalid channel or slot. */
int ctif_sim_get_unicast(int port, int slot, uint8_t* buffer, int capacity);
/* 1 and the trigger mask when one is set, else 0. */
int ctif_sim_get_trigger(uint32_t* mask);

#ifdef __cplusplus
}
#endif
