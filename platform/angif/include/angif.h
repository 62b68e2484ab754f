#pragma once

/* libangif: the board's analog-input library, and the RS485 stop-frame logic that sends the
 * stored frames of a channel when the analog trigger fires. Every function returning int
 * returns 0 on success and anything else on failure. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called on a thread of the library with the analog value at the moment of a UPR. */
typedef void (*angif_callback_t)(int32_t value);

int angif_start(void);
int angif_stop(void);
/* The current analog value. */
int32_t angif_get_value(void);
int angif_set_callback(angif_callback_t callback);

/* Clears the stop frames held for one RS485 channel. */
int angif_485_port_reset_stop_cmd(int port);
/* Stores one stop frame of `length` bytes for the channel in slot 1..5. */
int angif_485_set_unicast(int port, int slot, int length, const uint8_t* data);
/* The analog threshold at which the stored frames are sent. */
int angif_485_set_trigger(int32_t trigger);
/* Clears the stop frames of every channel. */
int angif_485_all_reset_stop_cmd(void);

#ifdef __cplusplus
}
#endif
