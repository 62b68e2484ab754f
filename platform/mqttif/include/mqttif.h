#pragma once

/* libmqttif: the MQTT interface library through which the logger sends every message to the
 * server. One message is one sequence initialize, setup(0), dataSend(1, url, message, reply),
 * destroy. The message goes to the topic of the URL ("mqtt://host:port/topic" or
 * "mqtts://host:port/topic") as an MQTT 5 request with a private response topic and fresh
 * correlation data; the call waits, bounded, for the reply that carries the same correlation
 * data and writes it into the reply buffer as NUL-terminated text. The CONNECT announces a
 * Maximum Packet Size of the buffer plus header room, so the broker never sends a larger reply:
 * such a reply ends as MQTTIF_ERR_TIMEOUT without being read.
 *
 * destroy may also be called from another thread while a dataSend waits (the caller's stop):
 * that dataSend then ends its waits within 100 ms and returns MQTTIF_ERR_DESTROYED; a connect
 * under way still runs to its own limit first.
 *
 * Limits and credentials come from an optional file "mqttif.conf" (key=value lines, mode 0600
 * or stricter) in the settings directory under $VELK_ROOT, or the file named by $MQTTIF_CONF,
 * and from the environment, which takes precedence:
 *   connectTimeoutMs / MQTTIF_CONNECT_TIMEOUT_MS   default 10000
 *   replyTimeoutMs   / MQTTIF_REPLY_TIMEOUT_MS     default 30000
 *   user             / MQTTIF_USER
 *   password         / MQTTIF_PASSWORD
 *   caFile           / MQTTIF_CA_FILE              (mqtts: the CA certificates to trust) */

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the reply buffer the caller passes to dataSend: the reply text and its NUL. */
#define MQTTIF_REPLY_BUFFER_SIZE 131072

/* Return codes: 0 success; every other code names the step that failed. */
#define MQTTIF_OK 0
#define MQTTIF_ERR_ARGUMENTS 1       /* bad URL, mode, null pointer, unreadable settings */
#define MQTTIF_ERR_CONNECT 2         /* the broker could not be reached or refused us */
#define MQTTIF_ERR_SUBSCRIBE 3       /* the response topic could not be subscribed */
#define MQTTIF_ERR_PUBLISH 4         /* the message could not be published */
#define MQTTIF_ERR_TIMEOUT 5         /* no matching reply within the reply limit */
#define MQTTIF_ERR_REPLY_TOO_LARGE 6 /* the reply does not fit the buffer */
#define MQTTIF_ERR_SEQUENCE 7        /* called out of order (dataSend before setup, ...) */
#define MQTTIF_ERR_DESTROYED 8       /* destroy was called while the message was under way */

int initialize(void);
int setup(int mode);
int dataSend(int kind, const char* url, const char* message, char* reply);
int destroy(void);

#ifdef __cplusplus
}
#endif
