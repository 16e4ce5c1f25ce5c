/* Shared pieces of the C host programs: the library's functions loaded
 * with dlopen, the fake message server as a child process, polling with a
 * deadline, temporary directories and plain look-ups in the library's JSON
 * (compact, keys sorted, so a member is found by its exact text). */
#ifndef QUORVEL_TESTS_C_HOST_HOST_H_
#define QUORVEL_TESTS_C_HOST_HOST_H_

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include "quorvel.h"

/* Every function of the header, loaded by name. */
#define QUORVEL_FUNCTIONS(X)                                                         \
  X(GenreText) X(GenreImage) X(GenreAudio) X(GenreVideo) X(GenreFile) X(GenreQuote)  \
  X(GenreReal) X(GenreNotice) X(Version) X(Init) X(Hibernate) X(Offline) X(Groups)   \
  X(Inside) X(Newest) X(Newer) X(Get) X(GetOne) X(Async) X(Progress) X(Exists)       \
  X(SendText) X(SendAudio) X(SendQuote) X(SendHide) X(SendDelete) X(SendClear)       \
  X(SendEmpty) X(SendErase) X(SendNotice) X(SendImage) X(SendVideo) X(SendFile)      \
  X(SendCard) X(SendReal) X(ReSend) X(Meta) X(Cancel) X(Empty)                      \
  X(GetReal) X(GetNotice) X(SendFileTo) X(Search) X(Searching)                                  \
  X(PutFavorite) X(GetFavorite) X(GetFavoriteOne) X(DownloadFavorite) X(RemoveFavorite) \
  X(PutNote) X(GetNote) X(GetNoteMessageContent) X(GetNoteContent) X(RemoveNote)         \
  X(SendNote) X(GetFavoriteNote) X(Download) X(Preview)

typedef struct {
  void* lib;
#define QUORVEL_FIELD(name) __typeof__(name)* name;
  QUORVEL_FUNCTIONS(QUORVEL_FIELD)
#undef QUORVEL_FIELD
} quorvel_api;

/* A JSON value inside a text: its raw bytes. */
typedef struct {
  const char* p;
  size_t n;
} json_span;

/* dlopens path and looks up every function; 0 on success, else prints why. */
int quorvel_load(quorvel_api* api, const char* path);

/* The fake message server, started as a child process. */
typedef struct {
  pid_t pid;
  FILE* out;      /* its standard output after the "listening on" line */
  char url[256];  /* its base address */
} fake_server;

/* Runs program with args (NULL-terminated, without argv[0]) and waits for
 * its "listening on <url>" line; 0 on success. */
int fake_server_start(fake_server* s, const char* program, const char* const* args);
/* Stops the server and reaps it. Its remaining output stays readable in out
 * until fake_server_close. */
void fake_server_stop(fake_server* s);
void fake_server_close(fake_server* s);

/* Two processes talk over a pair of pipes, one line at a time. */
typedef struct {
  int in;
  int out;
} peer_link;

/* Sends one line to the peer; 0 on success. */
int peer_say(peer_link* link, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Reads one line (without its newline) into line; 0 on timeout or end. */
int peer_hear(peer_link* link, char* line, size_t size, int deadline_ms);

/* Runs user(link, arg) in a child process joined to the parent's other
 * child by pipes: call twice, then peer_close. Returns the child's id. */
typedef void (*user_fn)(peer_link* link, void* arg);
typedef struct {
  int a2b[2];
  int b2a[2];
} peer_pipes;
int peer_open(peer_pipes* p);
pid_t peer_fork(peer_pipes* p, int second, user_fn user, void* arg);
void peer_close(peer_pipes* p);
/* Waits for a child up to deadline_ms (then kills it); 1 when it exited 0. */
int child_ok(pid_t pid, int deadline_ms);
/* Waits for a child up to deadline_ms, its wait status in status; 0 when
 * it had not ended by then and was killed. */
int wait_child(pid_t pid, int deadline_ms, int* status);

/* The result of task id once Async has it; NULL after deadline_ms. */
char* await_result(const quorvel_api* api, const char* id, int deadline_ms);
/* Polls Newer (which fetches) and Get of group until the page holds the
 * view id whose text also holds part (when not NULL); returns the page, and
 * the view in view, or NULL after deadline_ms. */
char* await_view(const quorvel_api* api, const char* group, const char* id, const char* part, json_span* view,
                 int deadline_ms);

/* Milliseconds on a monotonic clock. */
long long now_ms(void);
/* Sleeps between two polls. */
void poll_pause(void);

/* A new directory under the system's temporary directory; NULL on failure. */
char* temp_dir(const char* prefix);
/* Removes path with everything below it. */
void remove_tree(const char* path);
/* Writes size bytes of data to path; 0 on success. */
int write_file(const char* path, const char* data, size_t size);
/* Whether path exists. */
int path_exists(const char* path);

/* The whole text as one value (leading and trailing blanks dropped). */
json_span json_of(const char* text);
/* The value of member key of an object; 0 when absent or not an object. */
int json_get(json_span object, const char* key, json_span* out);
/* Element i of an array; 0 when absent or not an array. */
int json_at(json_span array, size_t i, json_span* out);
/* Copies a text value without its quotes (escapes kept as written) into
 * out of size n; 0 when not a text or too long. */
int json_text(json_span value, char* out, size_t n);
/* Whether the value is exactly the given JSON (for example "\"a\"" or 3). */
int json_is(json_span value, const char* json);
/* Whether text occurs within the value. */
int json_has(json_span value, const char* text);
/* The message view with the given id in the "data" of a reply: its list, or
 * a single view; 0 when there is none. */
int json_view(const char* reply, const char* id, json_span* view);

#endif /* QUORVEL_TESTS_C_HOST_HOST_H_ */
