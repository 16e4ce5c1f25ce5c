/* Hosts whose exit handlers, registered before the library was loaded (so
 * run after everything the library registered), use it, and a host that
 * forks while the library works. Each host must end within the deadline
 * with its own status and run every handler of its own:
 *
 *   join     the handler stops and joins two host threads, one that made a
 *            call and waits, one still calling, then makes a call itself,
 *            which answers with a task id;
 *   offline  the handler calls Offline while a fetch takes a thousand
 *            notices;
 *   fork     children forked while host threads call the library exit at
 *            once with their status, running the host's handler.
 *
 *   c_host_exit_handlers_test libquorvel.so fake_message_server [case]
 *
 * The parent starts the fake message server and runs each case as a host
 * process of its own, several times. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host.h"
#include "http_post.h"

enum {
  kHostStatus = 42,
  kChildStatus = 9,
  kRuns = 12,
  kNotices = 1000,
  kNoticeBytes = 4096,
  kForks = 8,
  kCallers = 4,
  /* For a machine several times slower than an idle one. */
  kDeadlineMs = 60000,
};

static quorvel_api q;
static char group[64]; /* the host's conversation, "g-" and its user */
static char handlers_file[600]; /* what the host's handlers write */
static atomic_int stop_calls;
static atomic_int calls;

/* Appends line to the handlers file, with the process id. */
static void note(const char* line) {
  char text[256];
  int n = snprintf(text, sizeof text, "%d %s\n", (int)getpid(), line);
  int fd = open(handlers_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)n) != n) perror("write handlers file");
  close(fd);
}

/* Whether the handlers file holds line for process pid. */
static int noted(pid_t pid, const char* line) {
  char want[256];
  snprintf(want, sizeof want, "%d %s\n", (int)pid, line);
  FILE* f = fopen(handlers_file, "r");
  if (f == NULL) return 0;
  char got[256];
  int found = 0;
  while (!found && fgets(got, sizeof got, f) != NULL) found = strcmp(got, want) == 0;
  fclose(f);
  return found;
}

static int start(const char* lib, const char* url, const char* root, const char* user) {
  if (quorvel_load(&q, lib) != 0) return -1;
  char token[64];
  snprintf(token, sizeof token, "token-%s", user);
  free(q.Init(root, url, user, token));
  snprintf(group, sizeof group, "g-%s", user);
  char groups[128];
  snprintf(groups, sizeof groups, "{\"%s\":[\"%s\",\"bob\"]}", group, user);
  q.Groups(groups);
  return 0;
}

/* A host thread that made a call and ends only when the handler asks. */
static void* called_then_waits(void* arg) {
  (void)arg;
  free(q.SendText(group, "", "exit", "once"));
  atomic_fetch_add(&calls, 1);
  while (!atomic_load(&stop_calls)) poll_pause();
  return NULL;
}

/* A host thread that calls until the handler asks it to stop. */
static void* keeps_calling(void* arg) {
  (void)arg;
  while (!atomic_load(&stop_calls)) {
    free(q.SendText(group, "", "exit", "again"));
    atomic_fetch_add(&calls, 1);
  }
  return NULL;
}

static pthread_t joined[2];

static void join_at_exit(void) {
  atomic_store(&stop_calls, 1);
  for (int i = 0; i < 2; ++i) pthread_join(joined[i], NULL);
  note("joined");
  char* id = q.SendText(group, "", "exit", "from the exit handler");
  note(id != NULL && strlen(id) == 36 ? "answered" : "no answer");
  free(id);
}

static int host_join(const char* lib, const char* url, const char* root, const char* user) {
  atexit(join_at_exit);
  if (start(lib, url, root, user) != 0) return 1;
  if (pthread_create(&joined[0], NULL, called_then_waits, NULL) != 0 ||
      pthread_create(&joined[1], NULL, keeps_calling, NULL) != 0) {
    return 1;
  }
  for (long long end = now_ms() + kDeadlineMs; atomic_load(&calls) < 8 && now_ms() < end;) poll_pause();
  return kHostStatus;
}

static void offline_at_exit(void) {
  q.Offline();
  note("offline");
}

static int host_offline(const char* lib, const char* url, const char* root, const char* user) {
  atexit(offline_at_exit);
  if (start(lib, url, root, user) != 0) return 1;
  /* Exits as soon as the first notices are handed over: the fetch is then
   * still taking the others. */
  for (long long end = now_ms() + kDeadlineMs;; poll_pause()) {
    free(q.Newer());
    char* notices = q.GetNotice();
    const int got = notices != NULL && strstr(notices, "\"type\":\"join\"") != NULL;
    free(notices);
    if (got) return kHostStatus;
    if (now_ms() > end) {
      fprintf(stderr, "no notice came\n");
      return 1;
    }
  }
}

static void note_exit(void) { note("exit handler"); }

static int host_fork(const char* lib, const char* url, const char* root, const char* user) {
  atexit(note_exit);
  if (start(lib, url, root, user) != 0) return 1;
  pthread_t callers[kCallers];
  for (int i = 0; i < kCallers; ++i) {
    if (pthread_create(&callers[i], NULL, keeps_calling, NULL) != 0) return 1;
    pthread_detach(callers[i]);
  }
  int failed = 0;
  for (int i = 0; i < kForks; ++i) {
    /* Some calls made, and background work under way, before each fork. */
    const int before = atomic_load(&calls);
    for (long long end = now_ms() + kDeadlineMs; atomic_load(&calls) < before + 8 && now_ms() < end;) poll_pause();
    fflush(NULL);
    pid_t pid = fork();
    if (pid == 0) exit(kChildStatus);
    int status = 0;
    if (!wait_child(pid, kDeadlineMs, &status)) fprintf(stderr, "child %d did not end in time\n", i);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kChildStatus) {
      fprintf(stderr, "child %d: status %d, want %d\n", i, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
              kChildStatus);
      ++failed;
    } else if (!noted(pid, "exit handler")) {
      fprintf(stderr, "child %d ended without the host's exit handler\n", i);
      ++failed;
    }
  }
  return failed == 0 ? kHostStatus : 1;
}

/* Runs one host process of case name; 1 when it passed. */
static int run_host(const char* self, const char* lib, const char* url, const char* base, const char* name,
                    int run, const char* const* expected) {
  char root[512];
  snprintf(root, sizeof root, "%s/%s-%d", base, name, run);
  if (mkdir(root, 0755) != 0) return 0;
  snprintf(handlers_file, sizeof handlers_file, "%s/handlers", base);
  unlink(handlers_file);
  fflush(NULL);
  pid_t pid = fork();
  if (pid == 0) {
    char user[32];
    snprintf(user, sizeof user, "user%d", run);
    execl(self, self, "host", name, lib, url, root, handlers_file, user, (char*)NULL);
    _exit(127);
  }
  int status = 0;
  int ok = wait_child(pid, kDeadlineMs, &status);
  if (!ok) fprintf(stderr, "FAIL %s run %d: the host did not end in time\n", name, run);
  if (ok && WIFSIGNALED(status)) {
    fprintf(stderr, "FAIL %s run %d: ended by signal %d\n", name, run, WTERMSIG(status));
    ok = 0;
  } else if (ok && (!WIFEXITED(status) || WEXITSTATUS(status) != kHostStatus)) {
    fprintf(stderr, "FAIL %s run %d: status %d, want %d\n", name, run, WEXITSTATUS(status), kHostStatus);
    ok = 0;
  }
  for (int i = 0; ok && expected[i] != NULL; ++i) {
    if (!noted(pid, expected[i])) {
      fprintf(stderr, "FAIL %s run %d: the host's exit handler did not note \"%s\"\n", name, run, expected[i]);
      ok = 0;
    }
  }
  remove_tree(root);
  return ok;
}

/* Queues kNotices server notices for the user of run in its conversation. */
static int queue_notices(const char* url, int run) {
  char token[64], to[64];
  snprintf(token, sizeof token, "token-user%d", run);
  snprintf(to, sizeof to, "g-user%d", run);
  const char* members[] = {"token", token, "groups", to, NULL};
  char reply[256];
  if (http_post(url, "parallel", members, reply, sizeof reply) != 200) return -1;
  for (int i = 0; i < kNotices; ++i) {
    /* Long enough that taking one takes a while. */
    char notice[kNoticeBytes + 64];
    snprintf(notice, sizeof notice, "{\"type\":\"join\",\"who\":\"user%d\",\"note\":\"%0*d\"}", i, kNoticeBytes, 0);
    const char* form[] = {"token", "token-bob", "group", to, "notice", notice, NULL};
    if (http_post(url, "notify", form, reply, sizeof reply) != 200 || strstr(reply, "\"code\":0") == NULL) {
      fprintf(stderr, "notify: %s\n", reply);
      return -1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 8 && strcmp(argv[1], "host") == 0) {
    snprintf(handlers_file, sizeof handlers_file, "%s", argv[6]);
    if (strcmp(argv[2], "join") == 0) return host_join(argv[3], argv[4], argv[5], argv[7]);
    if (strcmp(argv[2], "offline") == 0) return host_offline(argv[3], argv[4], argv[5], argv[7]);
    if (strcmp(argv[2], "fork") == 0) return host_fork(argv[3], argv[4], argv[5], argv[7]);
    return 2;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: %s libquorvel.so fake_message_server [join|offline|fork]\n", argv[0]);
    return 2;
  }
  const char* only = argc > 3 ? argv[3] : NULL;
  /* A user of its own for each run: its notices are its run's alone. */
  const char* args[2 * kRuns + 4];
  char users[kRuns][48];
  int n = 0;
  for (int run = 0; run < kRuns; ++run) {
    snprintf(users[run], sizeof users[run], "token-user%d=user%d", run, run);
    args[n++] = "--user";
    args[n++] = users[run];
  }
  args[n++] = "--user";
  args[n++] = "token-bob=bob";
  args[n++] = "--relay";
  args[n] = NULL;
  fake_server server;
  if (fake_server_start(&server, argv[2], args) != 0) return 1;
  char* base = temp_dir("quorvel-exit-handlers");
  if (base == NULL) return 1;
  static const char* const kJoin[] = {"joined", "answered", NULL};
  static const char* const kOffline[] = {"offline", NULL};
  static const char* const kFork[] = {"exit handler", NULL};
  int failed = 0, runs = 0;
  for (int run = 0; run < kRuns; ++run) {
    if (only == NULL || strcmp(only, "join") == 0) {
      ++runs;
      failed += !run_host("/proc/self/exe", argv[1], server.url, base, "join", run, kJoin);
    }
    if (only == NULL || strcmp(only, "offline") == 0) {
      ++runs;
      if (queue_notices(server.url, run) != 0) return 1;
      failed += !run_host("/proc/self/exe", argv[1], server.url, base, "offline", run, kOffline);
    }
    if (only == NULL || strcmp(only, "fork") == 0) {
      ++runs;
      failed += !run_host("/proc/self/exe", argv[1], server.url, base, "fork", run, kFork);
    }
  }
  fake_server_stop(&server);
  fake_server_close(&server);
  remove_tree(base);
  free(base);
  printf("%d of %d hosts ended in time with their own status and handlers\n", runs - failed, runs);
  return failed == 0 ? 0 : 1;
}
