/*
 * Helpers shared by the C host tests. They load the library's functions by name, start and stop
 * the fake message server and read the URL it prints, and join forked peer processes with pipes
 * that carry one line at a time. They also wait for children under a deadline, poll the library
 * until an async result or a message view shows up, and make temporary directories and files. A
 * small JSON scanner finds only where values start and end; its spans point into the reply text,
 * so a span is valid only while that text is.
 */
#define _GNU_SOURCE
#include "host.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int quorvel_load(quorvel_api* api, const char* path) {
  /* Zeroing first leaves every function pointer NULL until its lookup succeeds. */
  memset(api, 0, sizeof *api);
  api->lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (api->lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return -1;
  }
/* Each name listed in QUORVEL_FUNCTIONS is looked up as a symbol of the same name, and the pointer
   is stored through a void** cast; the first missing symbol ends the load with -1. */
#define QUORVEL_LOOKUP(name)                                  \
  *(void**)&api->name = dlsym(api->lib, #name);               \
  if (api->name == NULL) {                                    \
    fprintf(stderr, "missing symbol %s\n", #name);            \
    return -1;                                                \
  }
  QUORVEL_FUNCTIONS(QUORVEL_LOOKUP)
#undef QUORVEL_LOOKUP
  return 0;
}

int fake_server_start(fake_server* s, const char* program, const char* const* args) {
  memset(s, 0, sizeof *s);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  size_t argc = 0;
  while (args[argc] != NULL) ++argc;
  /* Room for the program name, the args and the NULL that execv needs, so argc + 2 entries. */
  char** argv = calloc(argc + 2, sizeof *argv);
  argv[0] = (char*)program;
  for (size_t i = 0; i < argc; ++i) argv[i + 1] = (char*)args[i];
  /* Flushing before fork keeps buffered output from being written once by each process. */
  fflush(NULL);
  s->pid = fork();
  if (s->pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(program, argv);
    fprintf(stderr, "exec %s: %s\n", program, strerror(errno));
    _exit(127);
  }
  free(argv);
  close(fds[1]);
  if (s->pid < 0) {
    close(fds[0]);
    return -1;
  }
  s->out = fdopen(fds[0], "r");
  char line[256];
  static const char kListening[] = "listening on ";
  /* The server's first stdout line must begin with "listening on "; end of file or any other line
     counts as a failed start, and the child is then killed and reaped. */
  if (fgets(line, sizeof line, s->out) == NULL || strncmp(line, kListening, sizeof kListening - 1) != 0) {
    fprintf(stderr, "fake server did not start\n");
    fake_server_stop(s);
    fake_server_close(s);
    return -1;
  }
  /* The line ending is cut off so that the url holds only the text after the prefix. */
  line[strcspn(line, "\r\n")] = '\0';
  snprintf(s->url, sizeof s->url, "%s", line + sizeof kListening - 1);
  return 0;
}

void fake_server_stop(fake_server* s) {
  /* A pid of 0 means nothing is running, so a second stop does nothing. */
  if (s->pid <= 0) return;
  kill(s->pid, SIGTERM);
  waitpid(s->pid, NULL, 0);
  s->pid = 0;
}

void fake_server_close(fake_server* s) {
  if (s->out != NULL) fclose(s->out);
  s->out = NULL;
}

int peer_say(peer_link* link, const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  /* One byte is kept back for the newline, and a line too long to fit is refused rather than cut
     short. */
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0 || n >= (int)sizeof line - 1) return -1;
  line[n++] = '\n';
  return write(link->out, line, (size_t)n) == n ? 0 : -1;
}

/* Reads a single byte at a time so nothing past the newline is consumed. The deadline covers the
   whole line. A timeout, end of file or a line that fills size gives 0 and an empty line. */
int peer_hear(peer_link* link, char* line, size_t size, int deadline_ms) {
  size_t n = 0;
  long long end = now_ms() + deadline_ms;
  while (n + 1 < size) {
    struct pollfd p = {link->in, POLLIN, 0};
    int wait = (int)(end - now_ms());
    if (wait <= 0 || poll(&p, 1, wait) <= 0) break;
    char c;
    if (read(link->in, &c, 1) != 1) break;
    if (c == '\n') {
      line[n] = '\0';
      return 1;
    }
    line[n++] = c;
  }
  line[0] = '\0';
  return 0;
}

int peer_open(peer_pipes* p) {
  if (pipe(p->a2b) != 0) return -1;
  if (pipe(p->b2a) != 0) {
    close(p->a2b[0]);
    close(p->a2b[1]);
    return -1;
  }
  return 0;
}

/* The parent gets the child's pid back. The child closes the pipe ends it does not use, runs user
   and exits with 0, so any other status comes from user itself or from a crash. */
pid_t peer_fork(peer_pipes* p, int second, user_fn user, void* arg) {
  fflush(NULL);
  pid_t pid = fork();
  if (pid != 0) return pid;
  /* The first peer writes a2b and reads b2a, and the second peer does the reverse, so whatever one
     says the other hears. */
  peer_link link = {second ? p->a2b[0] : p->b2a[0], second ? p->b2a[1] : p->a2b[1]};
  close(second ? p->a2b[1] : p->b2a[1]);
  close(second ? p->b2a[0] : p->a2b[0]);
  user(&link, arg);
  exit(0);
}

void peer_close(peer_pipes* p) {
  close(p->a2b[0]);
  close(p->a2b[1]);
  close(p->b2a[0]);
  close(p->b2a[1]);
}

/* Checks every 20 ms. When the deadline passes the child gets SIGKILL and is reaped, so status
   then reports the signal and the result is 0. */
int wait_child(pid_t pid, int deadline_ms, int* status) {
  long long end = now_ms() + deadline_ms;
  while (waitpid(pid, status, WNOHANG) == 0) {
    if (now_ms() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      return 0;
    }
    poll_pause();
  }
  return 1;
}

int child_ok(pid_t pid, int deadline_ms) {
  int status = 0;
  if (!wait_child(pid, deadline_ms, &status)) {
    fprintf(stderr, "process %d did not end in time\n", (int)pid);
    return 0;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* Async returns an empty string while the work is pending, so only NULL or a non-empty reply ends
   the wait. */
char* await_result(const quorvel_api* api, const char* id, int deadline_ms) {
  long long end = now_ms() + deadline_ms;
  for (;;) {
    char* r = api->Async(id);
    if (r == NULL || r[0] != '\0') return r;
    free(r);
    if (now_ms() > end) return NULL;
    poll_pause();
  }
}

char* await_view(const quorvel_api* api, const char* group, const char* id, const char* part, json_span* view,
                 int deadline_ms) {
  long long end = now_ms() + deadline_ms;
  for (;;) {
    /* Newer pulls in new messages first. Get then returns the group's latest 200, where the view
       must carry id and, if part is given, contain that text. */
    free(api->Newer());
    char* page = api->Get(group, "", "", "", "200");
    if (page != NULL && json_view(page, id, view) && (part == NULL || json_has(*view, part))) return page;
    free(page);
    if (now_ms() > end) return NULL;
    poll_pause();
  }
}

long long now_ms(void) {
  struct timespec t;
  /* A monotonic clock, so a change to the wall clock does not move deadlines. */
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void poll_pause(void) {
  struct timespec t = {0, 20 * 1000 * 1000};
  nanosleep(&t, NULL);
}

char* temp_dir(const char* prefix) {
  const char* base = getenv("TMPDIR");
  if (base == NULL || *base == '\0') base = "/tmp";
  char* path = NULL;
  if (asprintf(&path, "%s/%s.XXXXXX", base, prefix) < 0) return NULL;
  /* mkdtemp replaces the trailing XXXXXX in place and creates the directory. */
  if (mkdtemp(path) == NULL) {
    free(path);
    return NULL;
  }
  return path;
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st, (void)type, (void)ftw;
  remove(path);
  return 0;
}

void remove_tree(const char* path) {
  /* FTW_DEPTH visits a directory's contents before the directory itself, so each directory is
     empty by the time it is removed; FTW_PHYS removes symbolic links without following them. */
  nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

int write_file(const char* path, const char* data, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  /* Everything goes in one write, and a short write counts as failure. */
  ssize_t n = size > 0 ? write(fd, data, size) : 0;
  close(fd);
  return n == (ssize_t)size ? 0 : -1;
}

int path_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

/* JSON look-ups: a scanner that only finds the extent of values. */

static const char* skip_blank(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p;
}

/* Past the value that starts at p; NULL when it is not well formed. */
static const char* skip_value(const char* p, const char* end) {
  /* Strings skip the character after each backslash, containers recurse into their members, and
     any other token runs up to a delimiter without being checked, so "tru," ends at the comma. */
  if (p >= end) return NULL;
  if (*p == '"') {
    for (++p; p < end; ++p) {
      if (*p == '\\') {
        ++p;
      } else if (*p == '"') {
        return p + 1;
      }
    }
    return NULL;
  }
  if (*p == '{' || *p == '[') {
    char close = *p == '{' ? '}' : ']';
    p = skip_blank(p + 1, end);
    if (p < end && *p == close) return p + 1;
    for (;;) {
      if (close == '}') {
        p = skip_value(p, end); /* the key */
        if (p == NULL) return NULL;
        p = skip_blank(p, end);
        if (p >= end || *p != ':') return NULL;
        p = skip_blank(p + 1, end);
      }
      p = skip_value(p, end);
      if (p == NULL) return NULL;
      p = skip_blank(p, end);
      if (p < end && *p == ',') {
        p = skip_blank(p + 1, end);
        continue;
      }
      /* After the last member only the matching close may follow; a trailing comma before it is
         not accepted. */
      return p < end && *p == close ? p + 1 : NULL;
    }
  }
  const char* start = p;
  while (p < end && strchr(",}] \t\r\n", *p) == NULL) ++p;
  return p > start ? p : NULL;
}

json_span json_of(const char* text) {
  /* NULL counts as empty text, and blanks are trimmed at both ends. */
  json_span v = {text ? text : "", 0};
  const char* end = v.p + strlen(v.p);
  v.p = skip_blank(v.p, end);
  while (end > v.p && strchr(" \t\r\n", end[-1]) != NULL) --end;
  v.n = (size_t)(end - v.p);
  return v;
}

/* Calls visit for each member (key span, value span) or element; stops when
 * it returns non-zero and returns that. */
typedef int (*visit_fn)(json_span key, json_span value, void* arg);

static int walk(json_span v, char open, visit_fn visit, void* arg) {
  const char* p = v.p;
  const char* end = v.p + v.n;
  if (p >= end || *p != open) return 0;
  char close = open == '{' ? '}' : ']';
  p = skip_blank(p + 1, end);
  while (p < end && *p != close) {
    json_span key = {NULL, 0};
    if (open == '{') {
      const char* k = skip_value(p, end);
      if (k == NULL) return 0;
      /* The key span keeps its quotes. */
      key.p = p;
      key.n = (size_t)(k - p);
      p = skip_blank(k, end);
      if (p >= end || *p != ':') return 0;
      p = skip_blank(p + 1, end);
    }
    const char* after = skip_value(p, end);
    if (after == NULL) return 0;
    json_span value = {p, (size_t)(after - p)};
    int r = visit(key, value, arg);
    if (r) return r;
    p = skip_blank(after, end);
    if (p < end && *p == ',') p = skip_blank(p + 1, end);
  }
  return 0;
}

typedef struct {
  const char* key;
  size_t index;
  json_span* out;
} find_arg;

static int match_key(json_span key, json_span value, void* arg) {
  find_arg* a = arg;
  size_t len = strlen(a->key);
  /* The quotes are compared away by length: key "id" is a 4-byte span, which matches len 2 + 2.
     Escapes are not decoded. */
  if (key.n == len + 2 && memcmp(key.p + 1, a->key, len) == 0) {
    *a->out = value;
    return 1;
  }
  return 0;
}

static int match_index(json_span key, json_span value, void* arg) {
  (void)key;
  find_arg* a = arg;
  /* index counts down once per element, so element i is the one seen when it reaches zero. */
  if (a->index-- == 0) {
    *a->out = value;
    return 1;
  }
  return 0;
}

int json_get(json_span object, const char* key, json_span* out) {
  find_arg a = {key, 0, out};
  return walk(object, '{', match_key, &a);
}

int json_at(json_span array, size_t i, json_span* out) {
  find_arg a = {NULL, i, out};
  return walk(array, '[', match_index, &a);
}

int json_text(json_span value, char* out, size_t n) {
  /* Copies the string's contents without unescaping; n must exceed the content length to leave
     room for the terminator. */
  if (value.n < 2 || value.p[0] != '"' || value.n - 2 >= n) return 0;
  memcpy(out, value.p + 1, value.n - 2);
  out[value.n - 2] = '\0';
  return 1;
}

int json_is(json_span value, const char* json) {
  return value.n == strlen(json) && memcmp(value.p, json, value.n) == 0;
}

int json_has(json_span value, const char* text) {
  size_t len = strlen(text);
  /* An empty text is found in any value. */
  if (len == 0) return 1;
  for (size_t i = 0; i + len <= value.n; ++i) {
    if (memcmp(value.p + i, text, len) == 0) return 1;
  }
  return 0;
}

static int has_id(json_span view, const char* id) {
  json_span got;
  char text[128];
  return json_get(view, "id", &got) && json_text(got, text, sizeof text) && strcmp(text, id) == 0;
}

int json_view(const char* reply, const char* id, json_span* view) {
  json_span data;
  if (!json_get(json_of(reply), "data", &data)) return 0;
  /* data may itself be the view, or an array whose elements are searched in order for the id. */
  if (has_id(data, id)) {
    *view = data;
    return 1;
  }
  json_span item;
  for (size_t i = 0; json_at(data, i, &item); ++i) {
    if (has_id(item, id)) {
      *view = item;
      return 1;
    }
  }
  return 0;
}
