/*
 * Sends one form POST to a numeric IPv4 address over a plain TCP socket and returns the HTTP
 * status. encode and append build the form body in a fixed 8192-byte buffer, each checking for
 * room first. http_post then wraps the body in a request, writes it, reads until the server
 * closes, and copies out the body after the headers.
 */
#define _GNU_SOURCE
#include "http_post.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Appends text percent-encoded to out (of size n at *len); 0 when full. */
static int encode(const char* text, char* out, size_t n, size_t* len) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    int plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                *p == '-' || *p == '_' || *p == '.' || *p == '~';
    /* Room for three bytes plus the closing NUL is checked even for a plain byte, so a full buffer
       fails early instead of overflowing. */
    if (*len + 3 >= n) return 0;
    if (plain) {
      out[(*len)++] = (char)*p;
    } else {
      out[(*len)++] = '%';
      /* A space (0x20) becomes "%20": the high nibble, then the low one. */
      out[(*len)++] = kHex[*p >> 4];
      out[(*len)++] = kHex[*p & 15];
    }
  }
  out[*len] = '\0';
  return 1;
}

static int append(const char* text, char* out, size_t n, size_t* len) {
  size_t add = strlen(text);
  if (*len + add >= n) return 0;
  memcpy(out + *len, text, add + 1);
  *len += add;
  return 1;
}

int http_post(const char* url, const char* action, const char* const* form, char* reply, size_t n) {
  char host[64];
  int port = 0;
  /* Only digits and dots are accepted as the host, so a name such as localhost returns -1. */
  if (sscanf(url, "http://%63[0-9.]:%d", host, &port) != 2) return -1;
  char body[8192];
  size_t len = 0;
  body[0] = '\0';
  /* Pairs are read two at a time; an odd key with no value is dropped. */
  for (size_t i = 0; form[i] != NULL && form[i + 1] != NULL; i += 2) {
    if ((i > 0 && !append("&", body, sizeof body, &len)) || !encode(form[i], body, sizeof body, &len) ||
        !append("=", body, sizeof body, &len) || !encode(form[i + 1], body, sizeof body, &len)) {
      return -1;
    }
  }
  char* request = NULL;
  /* Connection: close makes the server end the stream, which is what stops the read loop below. */
  int size = asprintf(&request,
                      "POST /%s HTTP/1.1\r\nHost: %s:%d\r\nQuorvel-Service: true\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %zu\r\n"
                      "Connection: close\r\n\r\n%s",
                      action, host, port, len, body);
  if (size < 0) return -1;

  int status = -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  if (fd >= 0 && inet_pton(AF_INET, host, &addr.sin_addr) == 1 &&
      connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0 && write(fd, request, (size_t)size) == size) {
    char answer[16384];
    /* At most 16383 bytes are kept; a longer answer is cut off and its body truncated. */
    size_t got = 0;
    ssize_t r;
    while (got + 1 < sizeof answer && (r = read(fd, answer + got, sizeof answer - 1 - got)) > 0) got += (size_t)r;
    answer[got] = '\0';
    const char* start = strstr(answer, "\r\n\r\n");
    /* The status stays -1 when the answer does not start with an HTTP/1.x status line. */
    if (sscanf(answer, "HTTP/1.%*d %d", &status) != 1) status = -1;
    snprintf(reply, n, "%s", start ? start + 4 : "");
  }
  if (fd >= 0) close(fd);
  free(request);
  return status;
}
