/* Our libangif: the analog input and the RS485 stop-frame logic of the board, simulated in
 * memory. The analog value comes from the control API or from the sample plant's value file. */

#include "angif.h"

#include <pthread.h>
#include <string.h>

#include "angif_sim.h"
#include "board_sim.h"

/* Simulates the board's analog input and its RS485 stop-frame store in static variables that one
   mutex guards. Each angif_ function locks it, passes its own table entry to board_sim_enter and,
   when it returns a status, changes state only if that call gave 0; otherwise the nonzero code
   goes back to the caller. The angif_sim_ functions set or read the same state directly, so a test
   can prepare a value or a failure and then see what the library calls left behind. Nothing here
   sends the stored frames or compares the value with the trigger. */
enum {
  kStart,
  kStop,
  kGetValue,
  kSetCallback,
  kPortReset,
  kSetUnicast,
  kSetTrigger,
  kAllReset,
  kFunctionCount
};

/* Indexed by the enum above, so the rows must keep its order: a row moved alone would make one
   function answer with another's entry. The second field is 0 just for angif_get_value, which
   returns a value and no status. */
static board_sim_function g_functions[kFunctionCount] = {
    {"angif_start", 1, 0, 0, 0, 0},
    {"angif_stop", 1, 0, 0, 0, 0},
    {"angif_get_value", 0, 0, 0, 0, 0},
    {"angif_set_callback", 1, 0, 0, 0, 0},
    {"angif_485_port_reset_stop_cmd", 1, 0, 0, 0, 0},
    {"angif_485_set_unicast", 1, 0, 0, 0, 0},
    {"angif_485_set_trigger", 1, 0, 0, 0, 0},
    {"angif_485_all_reset_stop_cmd", 1, 0, 0, 0, 0},
};

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static int g_started;
static angif_callback_t g_callback;
/* Once 1, the value file is ignored until angif_sim_reset. */
static int g_value_set;
static int32_t g_value;
static char g_value_file[4096];
/* Kept apart from the trigger so that a stored trigger of 0 differs from none. */
static int g_trigger_set;
static int32_t g_trigger;
static board_sim_frames g_frames;

_Static_assert(ANGIF_SIM_MAX_PORT == BOARD_SIM_MAX_PORT && ANGIF_SIM_SLOTS == BOARD_SIM_SLOTS &&
                   ANGIF_SIM_MAX_FRAME == BOARD_SIM_MAX_FRAME,
               "the control API's limits are those of the shared stop-frame store");

BOARD_SIM_EXPORT int angif_start(void) {
  pthread_mutex_lock(&g_mutex);
  int rc = board_sim_enter(&g_functions[kStart]);
  if (rc == 0) {
    /* The root is taken once here, so the sampling thread never reads the environment. */
    if (board_sim_file_path("analog_value", g_value_file, sizeof(g_value_file)) != 0) {
      /* An empty path means there is no file to read; the start itself still succeeds. */
      g_value_file[0] = '\0';
    }
    g_started = 1;
  }
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int angif_stop(void) {
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kStop]);
  /* The callback, frames, trigger and last value survive a stop. */
  if (rc == 0) g_started = 0;
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int32_t angif_get_value(void) {
  pthread_mutex_lock(&g_mutex);
  /* The result is dropped because the return value is the analog reading, with no room for a
     status. */
  board_sim_enter(&g_functions[kGetValue]);
  if (!g_value_set) {
    char path[sizeof(g_value_file)];
    /* Before a start or after a stop the path is worked out anew on each call. */
    if (g_started) {
      memcpy(path, g_value_file, sizeof(path));
    } else if (board_sim_file_path("analog_value", path, sizeof(path)) != 0) {
      path[0] = '\0';
    }
    int64_t value = 0;
    /* A failed read leaves g_value as it was: if the file gave 120 and then vanishes, later calls
       still return 120. */
    if (path[0] != '\0' && board_sim_read_int(path, INT32_MIN, INT32_MAX, &value) == 0) {
      g_value = (int32_t)value;
    }
  }
  const int32_t value = g_value;
  pthread_mutex_unlock(&g_mutex);
  return value;
}

BOARD_SIM_EXPORT int angif_set_callback(angif_callback_t callback) {
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kSetCallback]);
  /* NULL is accepted and unregisters the callback. */
  if (rc == 0) g_callback = callback;
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int angif_485_port_reset_stop_cmd(int port) {
  pthread_mutex_lock(&g_mutex);
  int rc = board_sim_enter(&g_functions[kPortReset]);
  if (rc == 0) rc = board_sim_frames_clear_port(&g_frames, port);
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int angif_485_set_unicast(int port, int slot, int length, const uint8_t* data) {
  pthread_mutex_lock(&g_mutex);
  int rc = board_sim_enter(&g_functions[kSetUnicast]);
  /* A forced failure leaves the slot untouched; otherwise the store's own result is returned. */
  if (rc == 0) rc = board_sim_frames_store(&g_frames, port, slot, length, data);
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int angif_485_set_trigger(int32_t trigger) {
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kSetTrigger]);
  if (rc == 0) {
    g_trigger = trigger;
    g_trigger_set = 1;
  }
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int angif_485_all_reset_stop_cmd(void) {
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kAllReset]);
  if (rc == 0) board_sim_frames_clear_all(&g_frames);
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

/* ---- control API ---- */

BOARD_SIM_EXPORT void angif_sim_reset(void) {
  pthread_mutex_lock(&g_mutex);
  board_sim_reset_table(g_functions, kFunctionCount);
  g_started = 0;
  g_callback = NULL;
  g_value_set = 0;
  g_value = 0;
  g_value_file[0] = '\0';
  g_trigger_set = 0;
  g_trigger = 0;
  board_sim_frames_clear_all(&g_frames);
  pthread_mutex_unlock(&g_mutex);
}

BOARD_SIM_EXPORT void angif_sim_set_value(int32_t value) {
  pthread_mutex_lock(&g_mutex);
  g_value = value;
  g_value_set = 1;
  pthread_mutex_unlock(&g_mutex);
}

typedef struct {
  angif_callback_t callback;
  int32_t value;
} upr_event;

static void* fire_upr_thread(void* argument) {
  const upr_event* event = (const upr_event*)argument;
  event->callback(event->value);
  return NULL;
}

BOARD_SIM_EXPORT int angif_sim_fire_upr(int32_t value) {
  pthread_mutex_lock(&g_mutex);
  /* Copied under the lock but called after its release, since a callback that calls
     angif_get_value would otherwise deadlock on the mutex. */
  upr_event event = {g_callback, value};
  pthread_mutex_unlock(&g_mutex);
  if (event.callback == NULL) return -1;
  pthread_t thread;
  if (pthread_create(&thread, NULL, fire_upr_thread, &event) != 0) return -1;
  /* The event lives on this stack frame, so the thread must end before the return. A caller must
     not hold a lock that the callback needs. */
  pthread_join(thread, NULL);
  return 0;
}

BOARD_SIM_EXPORT int angif_sim_force_result(const char* function, int rc) {
  /* With 0 successes the forcing starts at the very next call. */
  return angif_sim_force_result_after(function, 0, rc);
}

BOARD_SIM_EXPORT int angif_sim_force_result_after(const char* function, int successes, int rc) {
  pthread_mutex_lock(&g_mutex);
  const int result = board_sim_force(g_functions, kFunctionCount, function, successes, rc);
  pthread_mutex_unlock(&g_mutex);
  return result;
}

BOARD_SIM_EXPORT int angif_sim_call_count(const char* function) {
  pthread_mutex_lock(&g_mutex);
  const board_sim_function* found = board_sim_find(g_functions, kFunctionCount, function);
  /* Read before unlocking, as the entry belongs to the shared table. */
  const int calls = found != NULL ? found->calls : -1;
  pthread_mutex_unlock(&g_mutex);
  return calls;
}

BOARD_SIM_EXPORT int angif_sim_is_started(void) {
  pthread_mutex_lock(&g_mutex);
  const int started = g_started;
  pthread_mutex_unlock(&g_mutex);
  return started;
}

BOARD_SIM_EXPORT int angif_sim_has_callback(void) {
  pthread_mutex_lock(&g_mutex);
  const int has = g_callback != NULL;
  pthread_mutex_unlock(&g_mutex);
  return has;
}

BOARD_SIM_EXPORT int angif_sim_get_unicast(int port, int slot, uint8_t* buffer, int capacity) {
  pthread_mutex_lock(&g_mutex);
  const int length = board_sim_frames_read(&g_frames, port, slot, buffer, capacity);
  pthread_mutex_unlock(&g_mutex);
  return length;
}

BOARD_SIM_EXPORT int angif_sim_get_trigger(int32_t* trigger) {
  pthread_mutex_lock(&g_mutex);
  const int set = g_trigger_set;
  /* Without a trigger the caller's variable keeps its old content; NULL just asks whether one is
     set. */
  if (set && trigger != NULL) *trigger = g_trigger;
  pthread_mutex_unlock(&g_mutex);
  return set;
}
