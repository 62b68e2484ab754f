/* Our libctif: the contact inputs and the RS485 stop-frame logic of the board, simulated in
 * memory. Contact changes come from the control API or from the sample plant's contact file,
 * which a thread of the library watches while it is started: it sleeps until the file's
 * directory reports a change (or, while that directory does not exist, until the nearest
 * existing one above it does), and reads the file every 100 ms only where the kernel cannot
 * watch it. */

/* pthread_setname_np */
#define _GNU_SOURCE

#include "ctif.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "board_sim.h"
#include "ctif_sim.h"

enum {
  kStart,
  kStop,
  kSetCallback,
  kRemoveCallback,
  kContactSize,
  kGetContact,
  kGetCurrentContact,
  kPortReset,
  kSetUnicast,
  kSetTrigger,
  kAllReset,
  kFunctionCount
};

static board_sim_function g_functions[kFunctionCount] = {
    {"ctif_start", 1, 0, 0, 0, 0},
    {"ctif_stop", 1, 0, 0, 0, 0},
    {"ctif_set_callback", 1, 0, 0, 0, 0},
    {"ctif_remove_callback", 1, 0, 0, 0, 0},
    {"ctif_contact_size", 0, 0, 0, 0, 0},
    {"ctif_get_contact", 0, 0, 0, 0, 0},
    {"ctif_get_current_contact", 1, 0, 0, 0, 0},
    {"ctif_485_port_reset_stop_cmd", 1, 0, 0, 0, 0},
    {"ctif_485_set_unicast", 1, 0, 0, 0, 0},
    {"ctif_485_set_trigger", 1, 0, 0, 0, 0},
    {"ctif_485_all_reset_stop_cmd", 1, 0, 0, 0, 0},
};

enum { kWatchPeriodMs = 100, kContactBits = 16 };

/* Serialises start, stop and reset, which join the watcher; the watcher never takes it. */
static pthread_mutex_t g_life_mutex = PTHREAD_MUTEX_INITIALIZER;
/* Guards everything below. */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_watch_cond;
static pthread_once_t g_cond_once = PTHREAD_ONCE_INIT;

static int g_started;
static int g_start_mask;
static ctif_callback_t g_callback;
static uint32_t g_queue[CTIF_SIM_QUEUE_CAPACITY];
static int g_queue_head;
static int g_queue_size;
static int g_current_set;
static uint32_t g_current;
static char g_contacts_file[4096];
static uint32_t g_file_mask;
static int g_watching;
/* Each watcher runs while the generation it started with is current. */
static unsigned g_watch_generation;
static pthread_t g_watcher;
/* Written once by the stop to end the current watcher's sleep; -1 when there is none. */
static int g_watch_wake_fd = -1;
static int g_trigger_set;
static uint32_t g_trigger;
static board_sim_frames g_frames;

static void init_cond(void) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&g_watch_cond, &attributes);
  pthread_condattr_destroy(&attributes);
}

_Static_assert(CTIF_SIM_MAX_PORT == BOARD_SIM_MAX_PORT && CTIF_SIM_SLOTS == BOARD_SIM_SLOTS &&
                   CTIF_SIM_MAX_FRAME == BOARD_SIM_MAX_FRAME,
               "the control API's limits are those of the shared stop-frame store");

/* Caller holds g_mutex. */
static void push_word(uint32_t word) {
  if (g_queue_size == CTIF_SIM_QUEUE_CAPACITY) {
    g_queue_head = (g_queue_head + 1) % CTIF_SIM_QUEUE_CAPACITY;
    --g_queue_size;
  }
  g_queue[(g_queue_head + g_queue_size) % CTIF_SIM_QUEUE_CAPACITY] = word;
  ++g_queue_size;
}

static int read_contacts_file(const char* path, uint32_t* mask) {
  int64_t value = 0;
  if (path[0] == '\0' || board_sim_read_int(path, 0, UINT32_MAX, &value) != 0) return -1;
  *mask = (uint32_t)value & ((1u << kContactBits) - 1u);
  return 0;
}

/* What a watcher is started with; the watcher owns the descriptor and frees the block. */
typedef struct {
  unsigned generation;
  int wake_fd;
} watch_start;

/* The kernel's watch of the contact file: `fd` is -1 when the file is read every 100 ms. */
typedef struct {
  int fd;
  int wd;
  /* 0: the file's own directory is watched; more: an ancestor, until the directories below it
   * exist. */
  int depth;
} contact_watch;

enum { kDirMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR };

/* Watches the nearest existing directory of `file`; the path one level below the watched
 * directory goes to `below` (meaningful when the depth is above 0). -1 when nothing can be
 * watched. */
static int watch_nearest(contact_watch* watch, const char* file, char* below, size_t capacity) {
  char dir[sizeof(g_contacts_file)];
  snprintf(dir, sizeof(dir), "%s", file);
  snprintf(below, capacity, "%s", file);
  for (int depth = 0;; ++depth) {
    char* slash = strrchr(dir, '/');
    if (slash == NULL) return -1;
    if (slash == dir) {
      slash[1] = '\0';
    } else {
      *slash = '\0';
    }
    const uint32_t mask =
        depth == 0 ? IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY : IN_CREATE | IN_MOVED_TO;
    const int wd = inotify_add_watch(watch->fd, dir, mask | kDirMask);
    if (wd >= 0) {
      watch->wd = wd;
      watch->depth = depth;
      return depth;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || strcmp(dir, "/") == 0) return -1;
    snprintf(below, capacity, "%s", dir);
  }
}

/* (Re)places the watch; false when the kernel cannot watch the file. */
static int rewatch(contact_watch* watch, const char* file) {
  /* A directory made between a failed watch and the watch of its parent sends no event: each
   * new watch looks below itself once more. */
  for (int round = 0; round < 64; ++round) {
    if (watch->wd >= 0) inotify_rm_watch(watch->fd, watch->wd);
    watch->wd = -1;
    char below[sizeof(g_contacts_file)];
    const int depth = watch_nearest(watch, file, below, sizeof(below));
    if (depth < 0) return 0;
    struct stat info;
    if (depth == 0 || stat(below, &info) != 0 || !S_ISDIR(info.st_mode)) return 1;
  }
  return 0;
}

static void open_watch(contact_watch* watch, const char* file, int wake_fd) {
  watch->wd = -1;
  watch->depth = 0;
  watch->fd = file[0] != '\0' && wake_fd >= 0 ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
  if (watch->fd >= 0 && !rewatch(watch, file)) {
    close(watch->fd);
    watch->fd = -1;
  }
}

/* Sleeps until the stop or a change that may concern the file; true when the file is to be
 * read. A watch that breaks falls back to reading every 100 ms. */
static int wait_for_change(contact_watch* watch, const char* file, int wake_fd) {
  struct pollfd fds[2] = {{wake_fd, POLLIN, 0}, {watch->fd, POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) {
    if (errno == EINTR) return 0;
    close(watch->fd);
    watch->fd = -1;
    return 1;
  }
  if (fds[0].revents != 0) return 0;
  const char* slash = strrchr(file, '/');
  const char* name = slash != NULL ? slash + 1 : file;
  int read_file = 0;
  int moved = 0;
  _Alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(watch->fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const struct inotify_event* event = (const struct inotify_event*)(buffer + at);
      at += (ssize_t)(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        read_file = 1;
        moved = 1;
      }
      if (event->wd != watch->wd) continue;
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        moved = 1;
      } else if (watch->depth > 0) {
        moved = 1;
      } else if (event->len > 0 && strcmp(event->name, name) == 0) {
        read_file = 1;
      }
    }
  }
  if (moved) {
    read_file = 1;
    if (!rewatch(watch, file)) {
      close(watch->fd);
      watch->fd = -1;
    }
  }
  return read_file;
}

static void* watch_contacts(void* argument) {
  const watch_start start = *(const watch_start*)argument;
  free(argument);
  const unsigned generation = start.generation;
  pthread_setname_np(pthread_self(), "ctif-watch");
  char path[sizeof(g_contacts_file)];
  pthread_mutex_lock(&g_mutex);
  memcpy(path, g_contacts_file, sizeof(path));
  pthread_mutex_unlock(&g_mutex);
  contact_watch watch;
  open_watch(&watch, path, start.wake_fd);
  pthread_mutex_lock(&g_mutex);
  /* The first read comes 100 ms after the start, as every read does without a watch. */
  int first = 1;
  while (generation == g_watch_generation) {
    if (watch.fd < 0 || first) {
      struct timespec until;
      clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_nsec += kWatchPeriodMs * 1000000L;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
      }
      pthread_cond_timedwait(&g_watch_cond, &g_mutex, &until);
      first = 0;
    } else {
      pthread_mutex_unlock(&g_mutex);
      const int changed = wait_for_change(&watch, path, start.wake_fd);
      pthread_mutex_lock(&g_mutex);
      if (!changed) continue;
    }
    if (generation != g_watch_generation) break;
    pthread_mutex_unlock(&g_mutex);
    uint32_t mask = 0;
    const int present = read_contacts_file(path, &mask) == 0;
    pthread_mutex_lock(&g_mutex);
    if (!present || mask == g_file_mask || generation != g_watch_generation) continue;
    const uint32_t went_on = mask & ~g_file_mask;
    const uint32_t went_off = g_file_mask & ~mask;
    push_word(went_on | (went_off << kContactBits));
    g_file_mask = mask;
    ctif_callback_t callback = g_callback;
    pthread_mutex_unlock(&g_mutex);
    if (callback != NULL) callback(1);
    pthread_mutex_lock(&g_mutex);
  }
  pthread_mutex_unlock(&g_mutex);
  /* The stop wrote its wake-up before this watcher could see the new generation. */
  if (watch.fd >= 0) close(watch.fd);
  if (start.wake_fd >= 0) close(start.wake_fd);
  return NULL;
}

/* Caller holds g_life_mutex. */
static void stop_watcher(void) {
  pthread_mutex_lock(&g_mutex);
  if (!g_watching) {
    pthread_mutex_unlock(&g_mutex);
    return;
  }
  g_watching = 0;
  ++g_watch_generation;
  pthread_cond_broadcast(&g_watch_cond);
  if (g_watch_wake_fd >= 0) {
    const uint64_t one = 1;
    ssize_t written;
    do {
      written = write(g_watch_wake_fd, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
    g_watch_wake_fd = -1;
  }
  const pthread_t watcher = g_watcher;
  pthread_mutex_unlock(&g_mutex);
  if (pthread_equal(watcher, pthread_self())) {
    /* Stopped from within the callback: the watcher ends by itself after it returns. */
    pthread_detach(watcher);
  } else {
    pthread_join(watcher, NULL);
  }
}

BOARD_SIM_EXPORT int ctif_start(int mask) {
  pthread_once(&g_cond_once, init_cond);
  pthread_mutex_lock(&g_life_mutex);
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kStart]);
  if (rc == 0 && !g_started) {
    g_started = 1;
    g_start_mask = mask;
    g_file_mask = 0;
    /* The root is taken once here, so the watcher never reads the environment. */
    if (board_sim_file_path("contacts", g_contacts_file, sizeof(g_contacts_file)) != 0) {
      g_contacts_file[0] = '\0';
    }
    if (!g_watching) {
      watch_start* start = malloc(sizeof(*start));
      if (start != NULL) {
        /* Without a wake-up descriptor the watcher reads the file every 100 ms. */
        start->generation = g_watch_generation;
        start->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const int wake_fd = start->wake_fd;
        g_watching = pthread_create(&g_watcher, NULL, watch_contacts, start) == 0;
        if (g_watching) {
          g_watch_wake_fd = wake_fd;
        } else {
          if (wake_fd >= 0) close(wake_fd);
          free(start);
        }
      }
    }
  }
  pthread_mutex_unlock(&g_mutex);
  pthread_mutex_unlock(&g_life_mutex);
  return rc;
}

BOARD_SIM_EXPORT int ctif_stop(void) {
  pthread_once(&g_cond_once, init_cond);
  pthread_mutex_lock(&g_life_mutex);
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kStop]);
  if (rc == 0) g_started = 0;
  pthread_mutex_unlock(&g_mutex);
  if (rc == 0) stop_watcher();
  pthread_mutex_unlock(&g_life_mutex);
  return rc;
}

BOARD_SIM_EXPORT int ctif_set_callback(ctif_callback_t callback) {
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kSetCallback]);
  if (rc == 0) g_callback = callback;
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int ctif_remove_callback(void) {
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kRemoveCallback]);
  if (rc == 0) g_callback = NULL;
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int ctif_contact_size(void) {
  pthread_mutex_lock(&g_mutex);
  board_sim_enter(&g_functions[kContactSize]);
  const int size = g_queue_size;
  pthread_mutex_unlock(&g_mutex);
  return size;
}

BOARD_SIM_EXPORT uint32_t ctif_get_contact(void) {
  pthread_mutex_lock(&g_mutex);
  board_sim_enter(&g_functions[kGetContact]);
  uint32_t word = 0;
  if (g_queue_size > 0) {
    word = g_queue[g_queue_head];
    g_queue_head = (g_queue_head + 1) % CTIF_SIM_QUEUE_CAPACITY;
    --g_queue_size;
  }
  pthread_mutex_unlock(&g_mutex);
  return word;
}

#ifndef CTIF_SIM_WITHOUT_CURRENT_CONTACT
BOARD_SIM_EXPORT int ctif_get_current_contact(uint32_t* mask) {
  pthread_mutex_lock(&g_mutex);
  int rc = board_sim_enter(&g_functions[kGetCurrentContact]);
  if (rc == 0 && mask == NULL) rc = -1;
  if (rc == 0) {
    if (g_current_set) {
      *mask = g_current;
    } else {
      char path[sizeof(g_contacts_file)];
      if (g_started) {
        memcpy(path, g_contacts_file, sizeof(path));
      } else if (board_sim_file_path("contacts", path, sizeof(path)) != 0) {
        path[0] = '\0';
      }
      uint32_t from_file = 0;
      *mask = read_contacts_file(path, &from_file) == 0 ? from_file : 0;
    }
  }
  pthread_mutex_unlock(&g_mutex);
  return rc;
}
#endif

BOARD_SIM_EXPORT int ctif_485_port_reset_stop_cmd(int port) {
  pthread_mutex_lock(&g_mutex);
  int rc = board_sim_enter(&g_functions[kPortReset]);
  if (rc == 0) rc = board_sim_frames_clear_port(&g_frames, port);
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int ctif_485_set_unicast(int port, int slot, int length, const uint8_t* data) {
  pthread_mutex_lock(&g_mutex);
  int rc = board_sim_enter(&g_functions[kSetUnicast]);
  if (rc == 0) rc = board_sim_frames_store(&g_frames, port, slot, length, data);
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int ctif_485_set_trigger(uint32_t mask) {
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kSetTrigger]);
  if (rc == 0) {
    g_trigger = mask;
    g_trigger_set = 1;
  }
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

BOARD_SIM_EXPORT int ctif_485_all_reset_stop_cmd(void) {
  pthread_mutex_lock(&g_mutex);
  const int rc = board_sim_enter(&g_functions[kAllReset]);
  if (rc == 0) board_sim_frames_clear_all(&g_frames);
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

/* ---- control API ---- */

BOARD_SIM_EXPORT void ctif_sim_reset(void) {
  pthread_once(&g_cond_once, init_cond);
  pthread_mutex_lock(&g_life_mutex);
  stop_watcher();
  pthread_mutex_lock(&g_mutex);
  board_sim_reset_table(g_functions, kFunctionCount);
  g_started = 0;
  g_start_mask = 0;
  g_callback = NULL;
  g_queue_head = 0;
  g_queue_size = 0;
  g_current_set = 0;
  g_current = 0;
  g_contacts_file[0] = '\0';
  g_file_mask = 0;
  g_trigger_set = 0;
  g_trigger = 0;
  board_sim_frames_clear_all(&g_frames);
  pthread_mutex_unlock(&g_mutex);
  pthread_mutex_unlock(&g_life_mutex);
}

BOARD_SIM_EXPORT void ctif_sim_queue_contact_word(uint32_t word) {
  pthread_mutex_lock(&g_mutex);
  push_word(word);
  pthread_mutex_unlock(&g_mutex);
}

typedef struct {
  ctif_callback_t callback;
  int value;
} contact_event;

static void* fire_callback_thread(void* argument) {
  const contact_event* event = (const contact_event*)argument;
  event->callback(event->value);
  return NULL;
}

BOARD_SIM_EXPORT int ctif_sim_fire_callback(int value) {
  pthread_mutex_lock(&g_mutex);
  contact_event event = {g_callback, value};
  pthread_mutex_unlock(&g_mutex);
  if (event.callback == NULL) return -1;
  pthread_t thread;
  if (pthread_create(&thread, NULL, fire_callback_thread, &event) != 0) return -1;
  pthread_join(thread, NULL);
  return 0;
}

BOARD_SIM_EXPORT void ctif_sim_set_current_contact(uint32_t mask) {
  pthread_mutex_lock(&g_mutex);
  g_current = mask;
  g_current_set = 1;
  pthread_mutex_unlock(&g_mutex);
}

BOARD_SIM_EXPORT int ctif_sim_force_result(const char* function, int rc) {
  return ctif_sim_force_result_after(function, 0, rc);
}

BOARD_SIM_EXPORT int ctif_sim_force_result_after(const char* function, int successes, int rc) {
  pthread_mutex_lock(&g_mutex);
  const int result = board_sim_force(g_functions, kFunctionCount, function, successes, rc);
  pthread_mutex_unlock(&g_mutex);
  return result;
}

BOARD_SIM_EXPORT int ctif_sim_call_count(const char* function) {
  pthread_mutex_lock(&g_mutex);
  const board_sim_function* found = board_sim_find(g_functions, kFunctionCount, function);
  const int calls = found != NULL ? found->calls : -1;
  pthread_mutex_unlock(&g_mutex);
  return calls;
}

BOARD_SIM_EXPORT int ctif_sim_is_started(void) {
  pthread_mutex_lock(&g_mutex);
  const int started = g_started;
  pthread_mutex_unlock(&g_mutex);
  return started;
}

BOARD_SIM_EXPORT int ctif_sim_start_mask(void) {
  pthread_mutex_lock(&g_mutex);
  const int mask = g_start_mask;
  pthread_mutex_unlock(&g_mutex);
  return mask;
}

BOARD_SIM_EXPORT int ctif_sim_has_callback(void) {
  pthread_mutex_lock(&g_mutex);
  const int has = g_callback != NULL;
  pthread_mutex_unlock(&g_mutex);
  return has;
}

BOARD_SIM_EXPORT int ctif_sim_get_unicast(int port, int slot, uint8_t* buffer, int capacity) {
  pthread_mutex_lock(&g_mutex);
  const int length = board_sim_frames_read(&g_frames, port, slot, buffer, capacity);
  pthread_mutex_unlock(&g_mutex);
  return length;
}

BOARD_SIM_EXPORT int ctif_sim_get_trigger(uint32_t* mask) {
  pthread_mutex_lock(&g_mutex);
  const int set = g_trigger_set;
  if (set && mask != NULL) *mask = g_trigger;
  pthread_mutex_unlock(&g_mutex);
  return set;
}
