/* A soak of the whole C interface: N threads call every one of the 58
 * functions in turn, for a bounded time, against the fake message server
 * (a child process on 127.0.0.1, relaying to the user's own conversations).
 * Every task result is collected with Async, as a host does, and a thread
 * that is far ahead of its tasks waits for them. Prints the process's
 * resident size, threads, descriptors and malloc totals every few seconds
 * and for a while after the calls end, so that growth can be seen; runs
 * under a heap profiler too (heaptrack).
 *
 *   c_host_soak libquorvel.so fake_message_server [SECONDS [THREADS]]
 *
 * With SOAK_EMPTY set the busiest conversation is emptied now and then too,
 * so that the store itself stays small. */
#define _GNU_SOURCE
#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host.h"

enum { kPending = 512, kBacklog = 128, kReportMs = 5000 };

#define G1 "50a50000-0000-4000-8000-000000000001"
#define G2 "50a50000-0000-4000-8000-000000000002"
static const char kGroups[] = "{\"" G1 "\":[\"alice\",\"bob\"],\"" G2 "\":[\"alice\"]}";

static quorvel_api q;
static char root[512], file[600];
static long long stop_at;
static long calls, lost;

/* One thread's task ids not yet collected. */
typedef struct {
  char ids[kPending][40];
  int n;
} pending;

static void drop(char* text) { free(text); }

/* Keeps a task id to collect later; when the list is full (the host is
 * far ahead of the library) the oldest is given up, counted as lost. */
static void keep(pending* p, char* id) {
  if (id == NULL) return;
  if (strlen(id) == 36) {
    if (p->n == kPending) {
      memmove(p->ids[0], p->ids[1], sizeof p->ids[0] * (kPending - 1));
      p->n--;
      __atomic_add_fetch(&lost, 1, __ATOMIC_RELAXED);
    }
    snprintf(p->ids[p->n++], sizeof p->ids[0], "%s", id);
  }
  free(id);
}

static void collect(pending* p) {
  int kept = 0;
  for (int i = 0; i < p->n; i++) {
    char* r = q.Async(p->ids[i]);
    if (r != NULL && r[0] == '\0') memmove(p->ids[kept++], p->ids[i], sizeof p->ids[0]);
    free(r);
  }
  p->n = kept;
}

/* The newest message name of G1, or a made-up one. */
static void newest_name(char* name, size_t size) {
  snprintf(name, size, "1700000000000000000");
  char* page = q.Get(G1, "", "", "", "1");
  json_span data, view, time;
  if (page != NULL && json_get(json_of(page), "data", &data) && json_at(data, 0, &view) &&
      json_get(view, "time", &time)) {
    json_text(time, name, size);
  }
  free(page);
}

/* One round of all 58 functions. */
static void round_of_all(pending* p, int t, long n) {
  char text[128], name[32];
  snprintf(text, sizeof text, "soak %d %ld", t, n);
  newest_name(name, sizeof name);
  const char* last = p->n > 0 ? p->ids[p->n - 1] : "";
  char lastId[40];
  snprintf(lastId, sizeof lastId, "%s", last);

  drop(q.GenreText()), drop(q.GenreImage()), drop(q.GenreAudio()), drop(q.GenreVideo());
  drop(q.GenreFile()), drop(q.GenreQuote()), drop(q.GenreReal()), drop(q.GenreNotice());
  drop(q.Version());
  q.Hibernate("false");
  q.Groups(kGroups);
  q.Inside(n % 2 ? G1 : "");
  drop(q.Newest());
  drop(q.Newer());
  drop(q.Get(G1, "", "", "", "20"));
  drop(q.GetOne(G1, name));
  drop(q.Progress(G1, lastId));
  drop(q.Exists(file));
  keep(p, q.SendText(G1, "", "m", text));
  keep(p, q.SendAudio(G1, "", "m", file, "3"));
  keep(p, q.SendQuote(G1, "", "m", text, name));
  keep(p, q.SendHide(G2, "m", name));
  keep(p, q.SendDelete(G2, "m", name));
  keep(p, q.SendClear(G2, "m"));
  keep(p, q.SendEmpty(G2, "m"));
  keep(p, q.SendErase(G2, "m"));
  keep(p, q.SendNotice(G1, "{\"k\":1}"));
  keep(p, q.SendImage(G1, "", "m", file, file, "10", "10"));
  keep(p, q.SendVideo(G1, "", "m", file, file, "10", "10", "2"));
  keep(p, q.SendFile(G1, "", "m", file, "{\"fileName\":\"soak.bin\"}"));
  keep(p, q.SendCard(G1, "", "m", "bob", "bob", "Bob", ""));
  keep(p, q.SendReal(G1, "rc", "1", "audio", "0"));
  q.ReSend(lastId);
  drop(q.Meta(G1, name, "meta"));
  keep(p, q.Download(G1, "soak.bin", "10"));
  keep(p, q.Preview(G1, "soak.bin", "key"));
  drop(q.GetReal());
  drop(q.GetNotice());
  keep(p, q.SendFileTo(G1, "m", name, G2));
  char* search = q.Search("", "soak", "", "", "", "");
  if (search != NULL && n % 2) q.Cancel("search", search);
  keep(p, search);
  drop(q.Searching());
  keep(p, q.PutFavorite("0", G1, name, "m"));
  drop(q.GetFavorite("0", "", "", "10", ""));
  drop(q.GetFavoriteOne("0", name));
  keep(p, q.DownloadFavorite("0", "soak.bin", "10"));
  keep(p, q.RemoveFavorite("0", "x", name));
  keep(p, q.PutNote("0", "subject", "preview", "<p>content</p>", ""));
  drop(q.GetNote("0", "", "10", ""));
  drop(q.GetNoteMessageContent(G1, name));
  drop(q.GetNoteContent("0", name));
  keep(p, q.RemoveNote("0", "x", name));
  keep(p, q.SendNote(G1, "", "m", "0", name));
  drop(q.GetFavoriteNote("0", "", "", "10", ""));
  if (n % 64 == 63) q.Empty(G2);
  if (n % 64 == 31 && getenv("SOAK_EMPTY")) q.Empty(G1);
  q.Cancel(G1, lastId);
  collect(p);
  drop(q.Async("no-such-task"));
  __atomic_add_fetch(&calls, 58, __ATOMIC_RELAXED);
}

static void* soak_thread(void* arg) {
  int t = (int)(long)arg;
  pending p = {.n = 0};
  for (long n = 0; now_ms() < stop_at; n++) {
    round_of_all(&p, t, n);
    /* A host waits for its tasks rather than run ever further ahead. */
    while (p.n > kBacklog && now_ms() < stop_at) {
      poll_pause();
      collect(&p);
    }
  }
  /* Let the last tasks end, then collect what they left. */
  long long end = now_ms() + 20000;
  while (p.n > 0 && now_ms() < end) {
    collect(&p);
    poll_pause();
  }
  __atomic_add_fetch(&lost, p.n, __ATOMIC_RELAXED);
  return NULL;
}

static long status_kb(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long value = -1;
  size_t len = strlen(key);
  while (f != NULL && fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, key, len) == 0) value = atol(line + len);
  }
  if (f != NULL) fclose(f);
  return value;
}

static int descriptors(void) {
  DIR* d = opendir("/proc/self/fd");
  int n = 0;
  while (d != NULL && readdir(d) != NULL) n++;
  if (d != NULL) closedir(d);
  return n - 2;
}

static void report(long long start) {
  printf("t=%llds rss=%ldkB threads=%ld fds=%d calls=%ld lost=%ld\n", (now_ms() - start) / 1000,
         status_kb("VmRSS:"), status_kb("Threads:"), descriptors(), __atomic_load_n(&calls, __ATOMIC_RELAXED),
         __atomic_load_n(&lost, __ATOMIC_RELAXED));
  struct mallinfo2 mi = mallinfo2();
  printf("  heap: arenas %zukB in use %zukB free %zukB mmapped %zukB\n", mi.arena / 1024, mi.uordblks / 1024,
         mi.fordblks / 1024, mi.hblkhd / 1024);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s libquorvel.so fake_message_server [SECONDS [THREADS]]\n", argv[0]);
    return 2;
  }
  int seconds = argc > 3 ? atoi(argv[3]) : 60;
  int threads = argc > 4 ? atoi(argv[4]) : 16;
  if (seconds < 1 || seconds > 3600 || threads < 1 || threads > 256) {
    fprintf(stderr, "SECONDS 1..3600, THREADS 1..256\n");
    return 2;
  }
  if (quorvel_load(&q, argv[1]) != 0) return 1;
  const char* args[] = {"--user", "token-alice=alice", "--user", "token-bob=bob", "--relay", NULL};
  fake_server server;
  if (fake_server_start(&server, argv[2], args) != 0) return 1;
  char* dir = temp_dir("soak");
  if (dir == NULL) return 1;
  snprintf(root, sizeof root, "%s/root", dir);
  snprintf(file, sizeof file, "%s/soak.bin", dir);
  write_file(file, "0123456789", 10);

  char* reply = q.Init(root, server.url, "alice", "token-alice");
  printf("Init: %s\n", reply ? reply : "(null)");
  free(reply);
  q.Groups(kGroups);

  long long start = now_ms();
  stop_at = start + (long long)seconds * 1000;
  pthread_t* pool = calloc((size_t)threads, sizeof *pool);
  for (int t = 0; t < threads; t++) pthread_create(&pool[t], NULL, soak_thread, (void*)(long)t);
  while (now_ms() < stop_at) {
    long long next = now_ms() + kReportMs;
    while (now_ms() < next && now_ms() < stop_at) poll_pause();
    report(start);
  }
  for (int t = 0; t < threads; t++) pthread_join(pool[t], NULL);
  report(start);
  /* What stays once the host has stopped calling. */
  for (long long settle = now_ms() + 15000; now_ms() < settle;) {
    long long next = now_ms() + kReportMs;
    while (now_ms() < next) poll_pause();
    report(start);
  }
  free(pool);
  fake_server_stop(&server);
  fake_server_close(&server);
  remove_tree(dir);
  free(dir);
  return 0;
}
