#pragma once

/* Control API of our libangif stand-in: lets tests set the analog value, fire the UPR
 * callback, force failures and read back what the stop-frame logic holds. Not part of the
 * board's library. Without a value set here, angif_get_value reads
 * $VELK_ROOT/run/board/analog_value when that file exists. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Maximum channel number and frame length the stand-in keeps. */
#define ANGIF_SIM_MAX_PORT 16
#define ANGIF_SIM_SLOTS 5
#define ANGIF_SIM_MAX_FRAME 256

/* Back to the state of a freshly loaded library (nothing forced, nothing stored, no callback,
 * no value set, not started, counters 0). */
void angif_sim_reset(void);
/* The value angif_get_value returns from now on (the file is no longer read). */
void angif_sim_set_value(int32_t value);
/* Calls the registered callback with `value` on a thread of the library and waits for it to
 * return. -1 when no callback is registered. */
int angif_sim_fire_upr(int32_t value);
/* From now on the named function returns `rc` without doing its work; rc 0 lifts the forcing.
 * -1 for an unknown name or a function that returns no status. */
int angif_sim_force_result(const char* function, int rc);
/* As angif_sim_force_result, but the next `successes` calls still succeed. */
int angif_sim_force_result_after(const char* function, int successes, int rc);
/* Calls of the named function since the last reset; -1 for an unknown name. */
int angif_sim_call_count(const char* function);
int angif_sim_is_started(void);
int angif_sim_has_callback(void);
/* Copies the frame of a channel's slot (at most `capacity` bytes); its length, 0 when the
 * slot is empty, -1 for an invalid channel or slot. */
int angif_sim_get_unicast(int port, int slot, uint8_t* buffer, int capacity);
/* 1 and the trigger when one is set, else 0. */
int angif_sim_get_trigger(int32_t* trigger);

#ifdef __cplusplus
}
#endif
