/* Loads libquorvel.so with dlopen, as a host application does, and checks
 * the C calling discipline: new blocks for every call, results owned by the
 * caller, calls from many threads at once, calls made during start-up. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef char* (*text_fn)(void);

enum { kStartupDelayMs = 300 }; /* QUORVEL_STARTUP_DELAY_MS below */

static void* lib;
static int failures;

#define CHECK(cond, ...)                              \
  do {                                                \
    if (!(cond)) {                                    \
      fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                   \
      fprintf(stderr, "\n");                          \
      __atomic_add_fetch(&failures, 1, __ATOMIC_SEQ_CST); \
    }                                                 \
  } while (0)

static void* sym(const char* name) {
  void* f = dlsym(lib, name);
  if (f == NULL) {
    fprintf(stderr, "FAIL: missing symbol %s\n", name);
    exit(1);
  }
  return f;
}

static const struct {
  const char* name;
  const char* want;
} kConstants[] = {
    {"GenreText", "text"},   {"GenreImage", "image"}, {"GenreAudio", "audio"},
    {"GenreVideo", "video"}, {"GenreFile", "file"},   {"GenreQuote", "quote"},
    {"GenreReal", "real"},   {"GenreNotice", "notice"}, {"Version", "61"},
};
enum { kConstantCount = sizeof kConstants / sizeof kConstants[0] };

/* Calls every constant function twice and checks the two blocks. */
static void check_constants(void) {
  for (int i = 0; i < kConstantCount; ++i) {
    text_fn f = (text_fn)sym(kConstants[i].name);
    char* a = f();
    char* b = f();
    CHECK(a != NULL && b != NULL, "%s returned NULL", kConstants[i].name);
    if (a && b) {
      CHECK(strcmp(a, kConstants[i].want) == 0, "%s: got '%s'", kConstants[i].name, a);
      CHECK(strcmp(a, b) == 0, "%s: two calls differ", kConstants[i].name);
      CHECK(a != b, "%s: two calls share one block", kConstants[i].name);
      a[0] = 'X'; /* the block is ours: writing it must not change the next result */
      char* c = f();
      CHECK(c && strcmp(c, kConstants[i].want) == 0, "%s: result changed after the host wrote its block",
            kConstants[i].name);
      free(c);
    }
    free(a);
    free(b);
  }
}

static struct timespec loaded_at;

/* Milliseconds since the library was loaded. */
static long ms_since_load(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - loaded_at.tv_sec) * 1000 + (now.tv_nsec - loaded_at.tv_nsec) / 1000000;
}

static void* thread_main(void* arg) {
  (void)arg;
  /* The first call arrives during the start-up and must wait for its end. */
  char* first = ((text_fn)sym("Version"))();
  long waited = ms_since_load();
  CHECK(waited >= kStartupDelayMs, "a call during start-up returned after %ld ms, before the start-up ended",
        waited);
  free(first);
  for (int round = 0; round < 200; ++round) check_constants();
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s libquorvel.so\n", argv[0]);
    return 2;
  }
  /* Make the start-up long enough that the first calls arrive while it runs. */
  setenv("QUORVEL_STARTUP_DELAY_MS", "300", 1);
  clock_gettime(CLOCK_MONOTONIC, &loaded_at);
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
    return 1;
  }

  pthread_t threads[8];
  for (int i = 0; i < 8; ++i) pthread_create(&threads[i], NULL, thread_main, NULL);
  for (int i = 0; i < 8; ++i) pthread_join(threads[i], NULL);
  check_constants();

  if (failures) {
    fprintf(stderr, "c host: %d failures\n", failures);
    return 1;
  }
  printf("c host: all checks passed\n");
  return 0;
}
