/* libmqttif over the Paho MQTT C client (synchronous API, MQTT 5). */

#include "mqttif.h"

#include <MQTTClient.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MQTTIF_EXPORT __attribute__((visibility("default")))

#define DEFAULT_CONNECT_TIMEOUT_MS 10000L
#define DEFAULT_REPLY_TIMEOUT_MS 30000L
/* Upper bound for both timeouts, in milliseconds. It also keeps the later conversion to whole
   seconds well inside an int. */
#define MAX_TIMEOUT_MS 600000L
#define MAX_HOST 256
#define MAX_TOPIC 1024
#define MAX_SECRET 512
#define MAX_PATH_LEN 4096
#define CORRELATION_BYTES 16
/* Appended directly to the root, so the leading slash is the separator; with an empty root it is
   an absolute path by itself. */
#define CONF_RELATIVE "/usr/local/etc/kestahome/SettingsXML/mqttif.conf"
/* Room in a packet beside the reply text: the fixed header, the response topic (at most
 * MAX_TOPIC + 128 bytes), the packet id and the properties a server sets (correlation data,
 * content type, user properties). */
#define PACKET_HEADER_ROOM 16384
/* The MQTT 5 Maximum Packet Size this client announces: the largest reply the buffer takes,
 * with its header. The broker then never sends a larger packet (it drops such a message for
 * this client), so no packet of any size a peer chooses is ever read into memory; a reply too
 * large for it ends as a time-out. */
#define MAX_PACKET_BYTES (MQTTIF_REPLY_BUFFER_SIZE - 1 + PACKET_HEADER_ROOM)

/* Limits and credentials of one message. It can hold the broker password, so each copy is wiped
   after use: the locals of initialize and dataSend, and the shared one. */
typedef struct {
  long connect_timeout_ms;
  long reply_timeout_ms;
  char user[MAX_SECRET];
  char password[MAX_SECRET];
  char ca_file[MAX_PATH_LEN];
} Settings;

/* The parsed URL. parse_url zeroes it first, so secure stays 0 unless the scheme is mqtts. */
typedef struct {
  int secure;
  char host[MAX_HOST];
  int port;
  char topic[MAX_TOPIC];
} Target;

/* One message at a time: initialize .. destroy of one message hold their state here. */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
/* Both flags and g_settings change only under g_mutex. setup needs g_initialized, and dataSend
   needs both flags. */
static int g_initialized = 0;
static int g_set_up = 0;
static Settings g_settings;
/* Advanced only when make_correlation has to do without enough random bytes, so that calls in the
   same millisecond still differ. */
static unsigned long g_sequence = 0;
/* Counts the calls of destroy: a dataSend that sees it change ends its waits. */
static unsigned long g_generation = 0;

/* A wait of the exchange is cut into slices this long, so a destroy ends it soon. */
#define WAIT_SLICE_MS 100L

/* Compares for inequality with the number dataSend noted at its start, so one destroy or several
   in between are detected alike. The lock is held only for the comparison, never across a wait. */
static int destroyed_since(unsigned long generation) {
  int changed;
  pthread_mutex_lock(&g_mutex);
  changed = g_generation != generation;
  pthread_mutex_unlock(&g_mutex);
  return changed;
}

/* Cuts the time left to one slice: 250 gives 100, 40 gives 40. Callers check that left is above 0
   first, because a negative value would turn into a huge unsigned wait. */
static unsigned long slice_of(long left) {
  return (unsigned long)(left < WAIT_SLICE_MS ? left : WAIT_SLICE_MS);
}

/* The volatile pointer keeps the compiler from dropping the writes as dead stores when the buffer
   is not read again. */
static void wipe(void* p, size_t n) {
  volatile unsigned char* v = (volatile unsigned char*)p;
  while (n--) *v++ = 0;
}

/* Deadlines use the monotonic clock, so setting the system time neither shortens nor stretches a
   wait. */
static long monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long)ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

/* Copies at most size - 1 characters and always terminates: "abcdef" into a size of 4 becomes
   "abc". The size must be at least 1. */
static void copy_text(char* out, size_t size, const char* in) {
  size_t n = strlen(in);
  if (n >= size) n = size - 1;
  memcpy(out, in, n);
  out[n] = '\0';
}

static int parse_timeout(const char* text, long* out) {
  char* end = NULL;
  long value;
  errno = 0;
  value = strtol(text, &end, 10);
  /* The whole text must be a number from 1 to MAX_TIMEOUT_MS: "250" passes, while "250ms", "0" and
     an empty value fail. On failure the caller's earlier value is kept. */
  if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > MAX_TIMEOUT_MS) return -1;
  *out = value;
  return 0;
}

static void trim(char* s) {
  size_t n = strlen(s);
  size_t start = 0;
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
    s[--n] = '\0';
  while (s[start] == ' ' || s[start] == '\t') ++start;
  /* The + 1 moves the terminator along with the text. The trailing blanks went first, so n is
     already the shortened length. */
  if (start > 0) memmove(s, s + start, n - start + 1);
}

/* Shared by the file and the environment, so both follow the same checks. Only the two timeouts
   can fail; text values are cut to their field's size. */
static int apply_setting(Settings* s, const char* key, const char* value) {
  if (strcmp(key, "connectTimeoutMs") == 0) return parse_timeout(value, &s->connect_timeout_ms);
  if (strcmp(key, "replyTimeoutMs") == 0) return parse_timeout(value, &s->reply_timeout_ms);
  if (strcmp(key, "user") == 0) {
    copy_text(s->user, sizeof(s->user), value);
  } else if (strcmp(key, "password") == 0) {
    copy_text(s->password, sizeof(s->password), value);
  } else if (strcmp(key, "caFile") == 0) {
    copy_text(s->ca_file, sizeof(s->ca_file), value);
  }
  /* Unknown keys are ignored, so a newer file still works with this library. */
  return 0;
}

/* Reads the optional settings file. A file that others may read is refused: it can hold the
 * broker password. Returns 0 when the file is absent or was read. */
static int read_conf(Settings* s) {
  char path[MAX_PATH_LEN];
  const char* named = getenv("MQTTIF_CONF");
  const char* root = getenv("VELK_ROOT");
  struct stat st;
  FILE* file;
  char line[MAX_PATH_LEN + 64];
  int fd;
  int rc = 0;

  /* A file named by the environment replaces the default path entirely, and the root is not put in
     front of it. An empty variable counts as not set. */
  if (named != NULL && named[0] != '\0') {
    if (strlen(named) >= sizeof(path)) return -1;
    copy_text(path, sizeof(path), named);
  } else {
    if (root == NULL) root = "";
    if (strlen(root) + strlen(CONF_RELATIVE) >= sizeof(path)) return -1;
    snprintf(path, sizeof(path), "%s%s", root, CONF_RELATIVE);
  }
  /* O_NOFOLLOW makes the open fail when the last path component is a symbolic link, which is then
     reported as an error, not as an absent file. */
  fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  /* The checks run on the open descriptor, so they describe the very file that is read next, even
     if the path is replaced meanwhile. */
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    fprintf(stderr, "mqttif: %s must be a regular file of mode 0600; not used\n", path);
    close(fd);
    return -1;
  }
  /* From here the stream owns the descriptor, and fclose closes both; only a failed fdopen leaves
     it to be closed by hand. */
  file = fdopen(fd, "r");
  if (file == NULL) {
    close(fd);
    return -1;
  }
  while (fgets(line, sizeof(line), file) != NULL) {
    char* eq;
    trim(line);
    if (line[0] == '\0' || line[0] == '#') continue;
    /* The first equals sign splits the line, so a value may contain more of them: "user = a=b"
       gives the key "user" and the value "a=b". */
    eq = strchr(line, '=');
    if (eq == NULL) {
      /* A bad line makes the whole read fail, yet reading goes on to the common cleanup. Settings
         already applied do no harm, since initialize discards them all on failure. */
      rc = -1;
      continue;
    }
    *eq = '\0';
    trim(line);
    trim(eq + 1);
    if (apply_setting(s, line, eq + 1) != 0) rc = -1;
  }
  /* The last line read may have held the password. */
  wipe(line, sizeof(line));
  fclose(file);
  return rc;
}

/* Maps each variable to its file key and applies it over what read_conf stored, which is what
   gives the environment precedence. An empty variable leaves the file's value in place. */
static int read_environment(Settings* s) {
  static const char* const names[][2] = {{"MQTTIF_CONNECT_TIMEOUT_MS", "connectTimeoutMs"},
                                         {"MQTTIF_REPLY_TIMEOUT_MS", "replyTimeoutMs"},
                                         {"MQTTIF_USER", "user"},
                                         {"MQTTIF_PASSWORD", "password"},
                                         {"MQTTIF_CA_FILE", "caFile"}};
  size_t i;
  for (i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    const char* value = getenv(names[i][0]);
    if (value != NULL && value[0] != '\0' && apply_setting(s, names[i][1], value) != 0) return -1;
  }
  return 0;
}

/* "mqtt://host[:port]/topic" or "mqtts://..."; the topic may not hold wildcards. */
static int parse_url(const char* url, Target* t) {
  const char* p;
  const char* host_end;
  size_t host_len;
  memset(t, 0, sizeof(*t));
  if (strncmp(url, "mqtt://", 7) == 0) {
    p = url + 7;
    t->port = 1883;
  } else if (strncmp(url, "mqtts://", 8) == 0) {
    p = url + 8;
    t->secure = 1;
    t->port = 8883;
  } else {
    return -1;
  }
  host_end = p;
  while (*host_end != '\0' && *host_end != ':' && *host_end != '/') ++host_end;
  host_len = (size_t)(host_end - p);
  /* An empty host is refused, and the length must leave room for the terminator, so 255 characters
     is the limit. */
  if (host_len == 0 || host_len >= sizeof(t->host)) return -1;
  memcpy(t->host, p, host_len);
  t->host[host_len] = '\0';
  /* Only letters, digits, dot, hyphen and underscore pass, so the host cannot bring separators
     into the broker URI that exchange builds. IPv6 literals in brackets are therefore refused. */
  for (p = t->host; *p != '\0'; ++p) {
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
          *p == '.' || *p == '-' || *p == '_'))
      return -1;
  }
  p = host_end;
  if (*p == ':') {
    long port = 0;
    ++p;
    if (*p < '0' || *p > '9') return -1;
    while (*p >= '0' && *p <= '9') {
      port = port * 10 + (*p - '0');
      /* Checking after each digit keeps port from overflowing however many digits follow: 70000 is
         refused at its fifth digit. */
      if (port > 65535) return -1;
      ++p;
    }
    if (port == 0) return -1;
    t->port = (int)port;
  }
  if (*p != '/') return -1;
  ++p;
  if (*p == '\0' || strlen(p) >= sizeof(t->topic)) return -1;
  if (strpbrk(p, "+#") != NULL) return -1;
  copy_text(t->topic, sizeof(t->topic), p);
  return 0;
}

/* Fills out with n random bytes. If the device gives fewer, the bytes already read are kept and
   only the rest is filled by the fallback mix. */
static void make_correlation(unsigned char* out, size_t n) {
  size_t got = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (got < n) {
      ssize_t r = read(fd, out + got, n - got);
      if (r <= 0) break;
      got += (size_t)r;
    }
    close(fd);
  }
  if (got < n) {
    /* Without a random source the sequence, time and pid still make the value unique. */
    unsigned long mix = (unsigned long)monotonic_ms() ^ ((unsigned long)getpid() << 16) ^
                        (++g_sequence * 2654435761UL);
    size_t i;
    for (i = got; i < n; ++i) {
      out[i] = (unsigned char)(mix >> ((i % sizeof(mix)) * 8));
      mix = mix * 6364136223846793005UL + 1442695040888963407UL;
    }
  }
}

/* Writes two digits per byte, high half first, so 0x3f becomes "3f". The output needs 2 * n + 1
   bytes. */
static void to_hex(const unsigned char* in, size_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  size_t i;
  for (i = 0; i < n; ++i) {
    out[2 * i] = digits[in[i] >> 4];
    out[2 * i + 1] = digits[in[i] & 15];
  }
  out[2 * n] = '\0';
}

static int correlation_matches(MQTTClient_message* m, const unsigned char* want, size_t n) {
  MQTTProperty* prop;
  if (m == NULL) return 0;
  prop = MQTTProperties_getProperty(&m->properties, MQTTPROPERTY_CODE_CORRELATION_DATA);
  /* The lengths are compared first, so memcmp never reads past shorter data sent by the peer. A
     message without the property does not match. */
  return prop != NULL && prop->value.data.len == (int)n &&
         memcmp(prop->value.data.data, want, n) == 0;
}

MQTTIF_EXPORT int initialize(void) {
  Settings s;
  int rc = MQTTIF_OK;
  memset(&s, 0, sizeof(s));
  s.connect_timeout_ms = DEFAULT_CONNECT_TIMEOUT_MS;
  s.reply_timeout_ms = DEFAULT_REPLY_TIMEOUT_MS;
  /* The file and environment are read into a local copy without the lock, so slow file access does
     not block destroy or a waiting dataSend. */
  if (read_conf(&s) != 0 || read_environment(&s) != 0) rc = MQTTIF_ERR_ARGUMENTS;
  pthread_mutex_lock(&g_mutex);
  /* The previous settings go even when the new ones are bad; a failed initialize thus leaves the
     library uninitialised. g_set_up is cleared too, so setup must follow each initialize. */
  wipe(&g_settings, sizeof(g_settings));
  if (rc == MQTTIF_OK) g_settings = s;
  g_initialized = rc == MQTTIF_OK;
  g_set_up = 0;
  pthread_mutex_unlock(&g_mutex);
  wipe(&s, sizeof(s));
  return rc;
}

MQTTIF_EXPORT int setup(int mode) {
  int rc = MQTTIF_OK;
  pthread_mutex_lock(&g_mutex);
  if (!g_initialized) {
    rc = MQTTIF_ERR_SEQUENCE;
  } else if (mode != 0) {
    rc = MQTTIF_ERR_ARGUMENTS;
  } else {
    g_set_up = 1;
  }
  pthread_mutex_unlock(&g_mutex);
  return rc;
}

/* Runs one request on its own client: connect, subscribe to the private topic, publish, wait for
   the acknowledgement, then wait for the reply. Each failing step sets rc and jumps to done, which
   releases whatever exists by then. It works on the caller's snapshots and takes g_mutex only
   inside destroyed_since. */
static int exchange(const Settings* s, const Target* t, const char* message, char* reply,
                    unsigned long generation) {
  char uri[MAX_HOST + 32];
  char client_id[96];
  char response_topic[MAX_TOPIC + 128];
  unsigned char correlation[CORRELATION_BYTES];
  char correlation_hex[2 * CORRELATION_BYTES + 1];
  MQTTClient client = NULL;
  MQTTClient_createOptions create_opts = MQTTClient_createOptions_initializer;
  MQTTClient_connectOptions conn = MQTTClient_connectOptions_initializer5;
  MQTTClient_SSLOptions ssl = MQTTClient_SSLOptions_initializer;
  MQTTResponse response = MQTTResponse_initializer;
  MQTTProperties props = MQTTProperties_initializer;
  MQTTProperties connect_props = MQTTProperties_initializer;
  MQTTProperty prop;
  MQTTClient_message pub = MQTTClient_message_initializer;
  MQTTClient_deliveryToken token = 0;
  size_t message_len = strlen(message);
  long deadline;
  int rc = MQTTIF_OK;
  int connected = 0;

  /* The client library takes the payload length as an int. Nothing is allocated yet, so a plain
     return is enough. */
  if (message_len > (size_t)INT_MAX) return MQTTIF_ERR_ARGUMENTS;
  make_correlation(correlation, sizeof(correlation));
  to_hex(correlation, sizeof(correlation), correlation_hex);
  snprintf(uri, sizeof(uri), "%s://%s:%d", t->secure ? "ssl" : "tcp", t->host, t->port);
  snprintf(client_id, sizeof(client_id), "velk-%ld-%.16s", (long)getpid(), correlation_hex);
  /* The client id holds the pid and the first 16 hex digits of the correlation data, so each
     request listens on its own topic. */
  snprintf(response_topic, sizeof(response_topic), "%s/response/%s", t->topic, client_id);

  create_opts.MQTTVersion = MQTTVERSION_5;
  if (MQTTClient_createWithOptions(&client, uri, client_id, MQTTCLIENT_PERSISTENCE_NONE, NULL,
                                   &create_opts) != MQTTCLIENT_SUCCESS)
    return MQTTIF_ERR_ARGUMENTS;

  conn.keepAliveInterval = 60;
  conn.cleanstart = 1;
  /* The library takes whole seconds, so the limit is rounded up: 1500 ms becomes 2 s, and 1 ms
     becomes 1 s instead of 0. */
  conn.connectTimeout = (int)((s->connect_timeout_ms + 999) / 1000);
  conn.retryInterval = 0;
  if (s->user[0] != '\0') conn.username = s->user;
  if (s->password[0] != '\0') conn.password = s->password;
  if (t->secure) {
    /* With mqtts the broker must present a certificate that verifies and fits the host name;
       caFile replaces the trust store only when it is set. */
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    if (s->ca_file[0] != '\0') ssl.trustStore = s->ca_file;
    conn.ssl = &ssl;
  }
  prop.identifier = MQTTPROPERTY_CODE_MAXIMUM_PACKET_SIZE;
  prop.value.integer4 = MAX_PACKET_BYTES;
  if (MQTTProperties_add(&connect_props, &prop) != 0) {
    MQTTProperties_free(&connect_props);
    rc = MQTTIF_ERR_CONNECT;
    goto done;
  }
  response = MQTTClient_connect5(client, &conn, &connect_props, NULL);
  /* The connect properties are needed for this one call and are released whatever its outcome. */
  MQTTProperties_free(&connect_props);
  if (response.reasonCode != MQTTREASONCODE_SUCCESS) {
    rc = MQTTIF_ERR_CONNECT;
  }
  MQTTResponse_free(response);
  if (rc != MQTTIF_OK) goto done;
  /* From here on the cleanup also has to send a DISCONNECT. */
  connected = 1;
  /* The connect call cannot be cut into slices, so a destroy that came meanwhile is noticed only
     now, before anything is published. */
  if (destroyed_since(generation)) {
    rc = MQTTIF_ERR_DESTROYED;
    goto done;
  }

  {
    MQTTSubscribe_options sub_opts = MQTTSubscribe_options_initializer;
    /* Subscribing comes before publishing, or a quick reply could arrive before the broker knows
       the subscription. noLocal keeps messages this client publishes from coming back to it. */
    sub_opts.noLocal = 1;
    response = MQTTClient_subscribe5(client, response_topic, 1, &sub_opts, NULL);
    /* A granted QoS 0 or 1 is a success; anything from 0x80 up is a refusal. */
    if (response.reasonCode >= 0x80 || response.reasonCode < 0) rc = MQTTIF_ERR_SUBSCRIBE;
    MQTTResponse_free(response);
    if (rc != MQTTIF_OK) goto done;
  }

  prop.identifier = MQTTPROPERTY_CODE_RESPONSE_TOPIC;
  prop.value.data.data = response_topic;
  prop.value.data.len = (int)strlen(response_topic);
  if (MQTTProperties_add(&props, &prop) != 0) {
    rc = MQTTIF_ERR_PUBLISH;
    goto done;
  }
  prop.identifier = MQTTPROPERTY_CODE_CORRELATION_DATA;
  prop.value.data.data = (char*)correlation;
  prop.value.data.len = (int)sizeof(correlation);
  if (MQTTProperties_add(&props, &prop) != 0) {
    rc = MQTTIF_ERR_PUBLISH;
    goto done;
  }
  pub.payload = (void*)message;
  pub.payloadlen = (int)message_len;
  pub.qos = 1;
  pub.retained = 0;
  /* This copies only the structure, and the property data stays shared with props. So props is
     freed once, at done, after the publish. */
  pub.properties = props;
  response = MQTTClient_publishMessage5(client, t->topic, &pub, &token);
  if (response.reasonCode != MQTTREASONCODE_SUCCESS) rc = MQTTIF_ERR_PUBLISH;
  MQTTResponse_free(response);
  if (rc != MQTTIF_OK) goto done;
  /* Waiting for the QoS 1 acknowledgement gets its own limit, equal to the connect timeout; the
     reply limit starts only after it. */
  deadline = monotonic_ms() + s->connect_timeout_ms;
  for (;;) {
    long left = deadline - monotonic_ms();
    if (left <= 0) {
      rc = MQTTIF_ERR_PUBLISH;
      break;
    }
    /* A slice that ends without completion is no failure yet: the loop checks for a destroy and
       tries again until the deadline. */
    if (MQTTClient_waitForCompletion(client, token, slice_of(left)) == MQTTCLIENT_SUCCESS) break;
    if (destroyed_since(generation)) {
      rc = MQTTIF_ERR_DESTROYED;
      break;
    }
  }
  if (rc != MQTTIF_OK) goto done;

  deadline = monotonic_ms() + s->reply_timeout_ms;
  /* The time-out is assumed first, so leaving the loop at the deadline needs no further
     assignment. */
  rc = MQTTIF_ERR_TIMEOUT;
  for (;;) {
    char* topic_name = NULL;
    int topic_len = 0;
    MQTTClient_message* m = NULL;
    long left = deadline - monotonic_ms();
    int r;
    if (left <= 0) break;
    if (destroyed_since(generation)) {
      rc = MQTTIF_ERR_DESTROYED;
      break;
    }
    /* A slice that passes without a message also returns success, with m left null; the loop then
       just goes round again. */
    r = MQTTClient_receive(client, &topic_name, &topic_len, &m, slice_of(left));
    if (r != MQTTCLIENT_SUCCESS && r != MQTTCLIENT_TOPICNAME_TRUNCATED) {
      if (m != NULL) MQTTClient_freeMessage(&m);
      if (topic_name != NULL) MQTTClient_free(topic_name);
      /* The connection broke: the reply can no longer come. */
      rc = MQTTIF_ERR_TIMEOUT;
      break;
    }
    if (m != NULL && correlation_matches(m, correlation, sizeof(correlation))) {
      /* One byte is kept for the terminator, so the longest accepted reply is 131071 bytes. The
         caller's buffer is written only when the reply fits. */
      if (m->payloadlen < 0 || m->payloadlen >= MQTTIF_REPLY_BUFFER_SIZE) {
        rc = MQTTIF_ERR_REPLY_TOO_LARGE;
      } else {
        memcpy(reply, m->payload, (size_t)m->payloadlen);
        reply[m->payloadlen] = '\0';
        rc = MQTTIF_OK;
      }
      MQTTClient_freeMessage(&m);
      if (topic_name != NULL) MQTTClient_free(topic_name);
      break;
    }
    /* Another message (a late reply to an earlier request) is dropped. */
    if (m != NULL) MQTTClient_freeMessage(&m);
    if (topic_name != NULL) MQTTClient_free(topic_name);
  }

done:
  MQTTProperties_free(&props);
  /* Gives the client up to a second to finish what is in flight before the connection closes. */
  if (connected) MQTTClient_disconnect5(client, 1000, MQTTREASONCODE_SUCCESS, NULL);
  MQTTClient_destroy(&client);
  return rc;
}

MQTTIF_EXPORT int dataSend(int kind, const char* url, const char* message, char* reply) {
  Settings s;
  Target t;
  unsigned long generation;
  int rc;
  if (url == NULL || message == NULL || reply == NULL || kind != 1) return MQTTIF_ERR_ARGUMENTS;
  if (parse_url(url, &t) != 0) return MQTTIF_ERR_ARGUMENTS;
  /* The settings and the generation are taken under one lock, so a later destroy always shows as a
     changed number. The lock is released before the exchange, or destroy would have to wait for it
     to end. */
  pthread_mutex_lock(&g_mutex);
  if (!g_initialized || !g_set_up) {
    pthread_mutex_unlock(&g_mutex);
    return MQTTIF_ERR_SEQUENCE;
  }
  s = g_settings;
  generation = g_generation;
  pthread_mutex_unlock(&g_mutex);
  rc = exchange(&s, &t, message, reply, generation);
  wipe(&s, sizeof(s));
  return rc;
}

/* Only signals: it wipes the shared settings and raises the generation, without touching the
   client, which belongs to the running exchange. It does not wait for that exchange to end, and it
   succeeds even when nothing was initialised. */
MQTTIF_EXPORT int destroy(void) {
  pthread_mutex_lock(&g_mutex);
  wipe(&g_settings, sizeof(g_settings));
  g_initialized = 0;
  g_set_up = 0;
  ++g_generation;
  pthread_mutex_unlock(&g_mutex);
  return MQTTIF_OK;
}
