#pragma once

/* libctif: the board's contact-input library, and the RS485 stop-frame logic that sends the
 * stored frames of a channel when a trigger contact closes. Every function returning int as a
 * status returns 0 on success and anything else on failure.
 *
 * A change word tells what changed since the previous word: bit n-1 set means contact n went
 * on, bit n+15 set means contact n went off. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called on a thread of the library; a non-zero value means change words are waiting. It must
 * not call ctif_start or ctif_stop. */
typedef void (*ctif_callback_t)(int value);

/* Starts following the contacts selected by `mask`. */
int ctif_start(int mask);
int ctif_stop(void);
int ctif_set_callback(ctif_callback_t callback);
int ctif_remove_callback(void);
/* Number of change words waiting. */
int ctif_contact_size(void);
/* Takes the oldest waiting change word (0 when none waits). */
uint32_t ctif_get_contact(void);
/* Fills `mask` with the current contact states, bit n-1 for contact n. */
int ctif_get_current_contact(uint32_t* mask);

/* Clears the stop frames held for one RS485 channel. */
int ctif_485_port_reset_stop_cmd(int port);
/* Stores one stop frame of `length` bytes for the channel in slot 1..5. */
int ctif_485_set_unicast(int port, int slot, int length, const uint8_t* data);
/* The contact inputs whose closing sends the stored frames. */
int ctif_485_set_trigger(uint32_t mask);
/* Clears the stop frames of every channel. */
int ctif_485_all_reset_stop_cmd(void);

#ifdef __cplusplus
}
#endif
