/* A host that returns from main while the library uploads, downloads,
 * fetches and synchronises: its exit status is its own every time, never a
 * crash. The library's threads then still hash, encrypt and transfer while
 * the exit handlers run, OpenSSL's clean-up among them.
 *
 *   c_host_exit_test libquorvel.so fake_message_server [runs]
 *
 * The parent starts the fake message server and runs itself as the host
 * again and again; a third of the hosts initialise OpenSSL themselves before
 * they load the library (without its clean-up at exit, as the interface
 * asks), and a third use OpenSSL themselves after loading it. */
#define _GNU_SOURCE
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "host.h"

/* The host's own exit status. */
enum { kHostStatus = 42, kRuns = 64, kDeadlineMs = 60000 };

static const char kGroups[] = "{\"g1\":[\"alice\",\"bob\"]}";

static void pause_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* Starts work of every kind, then returns from main after delay_ms. */
/* The host's own use of OpenSSL. */
static void use_openssl(uint64_t options) {
  unsigned char digest[32];
  unsigned int n = 0;
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | options, NULL);
  EVP_Digest("host", 4, digest, &n, EVP_sha256(), NULL);
}

/* ownOpenssl: 0 none, 1 before the library is loaded, 2 after. */
static int host(const char* lib, const char* url, const char* root, int ownOpenssl, int delay_ms) {
  if (ownOpenssl == 1) use_openssl(OPENSSL_INIT_NO_ATEXIT);
  quorvel_api q;
  if (quorvel_load(&q, lib) != 0) return 1;
  if (ownOpenssl == 2) use_openssl(0);
  free(q.Init(root, url, "alice", "token-alice"));
  q.Groups(kGroups);
  char* sent[8] = {0};
  for (int i = 0; i < 3; ++i) {
    /* Attachments of a few pieces: hashed, encrypted and uploaded. */
    char path[512];
    snprintf(path, sizeof path, "%s/attachment-%d", root, i);
    size_t size = 700 * 1024;
    char* data = malloc(size);
    if (data == NULL) return 1;
    for (size_t j = 0; j < size; ++j) data[j] = (char)(j * 31 + i);
    int written = write_file(path, data, size);
    free(data);
    if (written != 0) return 1;
    sent[i] = q.SendFile("g1", "", "exit", path, "{}");
  }
  for (int i = 3; i < 6; ++i) sent[i] = q.SendText("g1", "", "exit", "words to encrypt");
  free(q.Download("g1", "1000000000000000000", "600000"));
  free(q.Preview("g1", "1000000000000000001", "key"));
  free(q.PutFavorite("0", "g1", "", "{}"));
  free(q.Newer());
  free(q.Newest());
  free(q.GetFavorite("0", "", "", "20", ""));
  free(q.GetNote("0", "", "20", ""));
  for (int i = 0; i < 8; ++i) free(sent[i]);
  pause_ms(delay_ms);
  return kHostStatus;
}

int main(int argc, char** argv) {
  if (argc >= 7 && strcmp(argv[1], "host") == 0) {
    return host(argv[2], argv[3], argv[4], atoi(argv[5]), atoi(argv[6]));
  }
  if (argc < 3) {
    fprintf(stderr, "usage: %s libquorvel.so fake_message_server [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? atoi(argv[3]) : kRuns;
  const char* args[] = {"--user", "token-alice=alice", "--user", "token-bob=bob", "--relay", NULL};
  fake_server server;
  if (fake_server_start(&server, argv[2], args) != 0) return 1;
  char* base = temp_dir("quorvel-exit");
  if (base == NULL) return 1;
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    char root[512], own[8], delay[16];
    snprintf(root, sizeof root, "%s/run-%d", base, run);
    snprintf(own, sizeof own, "%d", run % 3);
    /* Exits at different moments of the work: in the upload, in the fetch. */
    snprintf(delay, sizeof delay, "%d", (run * 7) % 60);
    if (mkdir(root, 0755) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], "host", argv[1], server.url, root, own, delay, (char*)NULL);
      _exit(127);
    }
    int status = 0;
    if (!wait_child(pid, kDeadlineMs, &status)) fprintf(stderr, "FAIL run %d: the host did not end in time\n", run);
    if (WIFSIGNALED(status)) {
      fprintf(stderr, "FAIL run %d (own OpenSSL %s): ended by signal %d\n", run, own, WTERMSIG(status));
      ++failed;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != kHostStatus) {
      fprintf(stderr, "FAIL run %d (own OpenSSL %s): status %d, want %d\n", run, own, WEXITSTATUS(status),
              kHostStatus);
      ++failed;
    }
    remove_tree(root);
  }
  fake_server_stop(&server);
  fake_server_close(&server);
  remove_tree(base);
  free(base);
  printf("%d of %d hosts ended with their own status\n", runs - failed, runs);
  return failed == 0 ? 0 : 1;
}
