/* The demo: two users talk through the library's C interface.
 *
 * It starts the test message server on 127.0.0.1, then runs alice and bob,
 * each in a process of its own that loads libquorvel.so, logs in and joins
 * the conversation "lunch". Alice sends a text, recalls it with a delete
 * and sends it corrected; bob answers with a quote of it. Each user then
 * prints the conversation as the library's views show it.
 *
 *   quorvel_demo libquorvel.so fake_message_server */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "host.h"

enum { kDeadlineMs = 30000 };

static const char kGroup[] = "lunch";

typedef struct {
  const char* name;
  const char* lib;
  const char* url;
  char root[512];
} user_arg;

static quorvel_api q;
static peer_link* peer;

static _Noreturn void die(const char* who, const char* what) {
  fprintf(stderr, "%s: %s\n", who, what);
  exit(1);
}

/* Sends through one of the Send functions' ids and waits for the server's
 * answer. */
static void sent(const char* who, char* id, char* out, size_t size) {
  if (id == NULL) die(who, "send failed");
  snprintf(out, size, "%s", id);
  free(id);
  char* result = await_result(&q, out, kDeadlineMs);
  if (result == NULL || strstr(result, "\"code\":0") == NULL) die(who, result ? result : "no answer to a send");
  free(result);
}

/* Waits until the view of id is in the conversation; copies its name. */
static void arrived(const char* who, const char* id, char* name, size_t size) {
  json_span view, time;
  char* page = await_view(&q, kGroup, id, NULL, &view, kDeadlineMs);
  if (page == NULL) die(who, "a message did not arrive");
  if (name != NULL && !(json_get(view, "time", &time) && json_text(time, name, size))) die(who, "no time");
  free(page);
}

/* Waits until the user's own message id has come back from the server: its
 * view no longer says it is being sent. */
static void settled(const char* who, const char* id) {
  json_span view;
  char* page = await_view(&q, kGroup, id, "\"putting\":0", &view, kDeadlineMs);
  if (page == NULL) die(who, "a sent message did not come back");
  free(page);
}

static void hear(const char* who, const char* key, char* value, size_t size) {
  char line[256];
  size_t len = strlen(key);
  if (!peer_hear(peer, line, sizeof line, kDeadlineMs) || strncmp(line, key, len) != 0 || line[len] != ' ')
    die(who, "lost the other user");
  snprintf(value, size, "%s", line + len + 1);
}

static void member_text(json_span object, const char* key, char* out, size_t size) {
  json_span v;
  if (!json_get(object, key, &v) || !json_text(v, out, size)) snprintf(out, size, "?");
}

/* One line per view, oldest first: time, sender, what the body shows. */
static void print_views(const char* who) {
  char* page = q.Get(kGroup, "", "0", "", "50"); /* from "0": oldest first */
  json_span data, view, body, part;
  printf("\n== %s's view of \"%s\" ==\n", who, kGroup);
  if (page == NULL || !json_get(json_of(page), "data", &data)) die(who, "no page");
  for (size_t i = 0; json_at(data, i, &view); ++i) {
    char genre[16], sender[32], time[24], text[256], quoted[256];
    member_text(view, "genre", genre, sizeof genre);
    member_text(view, "sender", sender, sizeof sender);
    member_text(view, "time", time, sizeof time);
    time_t seconds = (time_t)(atoll(time) / 1000000000);
    char clock[16];
    strftime(clock, sizeof clock, "%H:%M:%S", localtime(&seconds));
    json_get(view, "body", &body);
    if (strcmp(genre, "text") == 0) {
      member_text(body, "text", text, sizeof text);
      printf("  %s  %-6s %s", clock, sender, text);
    } else if (strcmp(genre, "quote") == 0 && json_get(body, "quote", &part)) {
      json_span inner, innerBody;
      member_text(part, "text", text, sizeof text);
      snprintf(quoted, sizeof quoted, "?");
      if (json_get(part, "body", &innerBody)) member_text(innerBody, "text", quoted, sizeof quoted);
      char whom[32] = "?";
      if (json_get(part, "sender", &inner)) json_text(inner, whom, sizeof whom);
      printf("  %s  %-6s %s  (quoting %s: \"%s\")", clock, sender, text, whom, quoted);
    } else if (strcmp(genre, "delete") == 0) {
      member_text(body, "prev", text, sizeof text);
      printf("  %s  %-6s (recalls the message %s)", clock, sender, text);
    } else {
      printf("  %s  %-6s [%s]", clock, sender, genre);
    }
    if (json_get(body, "delete", &part)) printf("  [recalled]");
    printf("\n");
  }
  free(page);
  char* counts = q.Newer();
  printf("  unread counts (Newer): %s\n", counts ? counts : "(null)");
  free(counts);
  char* newest = q.Get(kGroup, "", "", "", "1");
  printf("  the newest message as Get returns it:\n  %s\n", newest ? newest : "(null)");
  free(newest);
}

static void join(user_arg* u) {
  if (quorvel_load(&q, u->lib) != 0) exit(1);
  char token[64];
  snprintf(token, sizeof token, "token-%s", u->name);
  char* reply = q.Init(u->root, u->url, u->name, token);
  if (reply == NULL || strstr(reply, "\"code\":0") == NULL) die(u->name, reply ? reply : "Init failed");
  free(reply);
  char groups[128];
  snprintf(groups, sizeof groups, "{\"%s\":[\"alice\",\"bob\"]}", kGroup);
  q.Groups(groups);
  q.Inside(kGroup); /* the conversation is open: nothing in it counts as unread */
  char ready[8];
  peer_say(peer, "ready 1");
  hear(u->name, "ready", ready, sizeof ready);
}

static void alice(user_arg* u) {
  char typo[40], typoName[24], recall[40], fixed[40], answer[40], done[8];
  sent("alice", q.SendText(kGroup, "", "", "Hi Bob! Lunch at 1 tomorrow?"), typo, sizeof typo);
  printf("alice sends a text\n");
  arrived("alice", typo, typoName, sizeof typoName);
  sent("alice", q.SendDelete(kGroup, "", typoName), recall, sizeof recall);
  printf("alice recalls it with a delete\n");
  sent("alice", q.SendText(kGroup, "", "", "Sorry, I meant: lunch at 12 tomorrow?"), fixed, sizeof fixed);
  printf("alice sends it corrected\n");
  fflush(stdout);
  peer_say(peer, "fixed %s", fixed);
  hear("alice", "answer", answer, sizeof answer);
  arrived("alice", answer, NULL, 0);
  settled("alice", typo);
  settled("alice", fixed);
  print_views(u->name);
  fflush(stdout);
  peer_say(peer, "printed 1");
  hear("alice", "printed", done, sizeof done);
}

static void bob(user_arg* u) {
  char fixed[40], fixedName[24], answer[40], done[8];
  hear("bob", "fixed", fixed, sizeof fixed);
  arrived("bob", fixed, fixedName, sizeof fixedName);
  sent("bob", q.SendQuote(kGroup, "", "", "12 works for me, see you there.", fixedName), answer, sizeof answer);
  printf("bob answers with a quote\n");
  fflush(stdout);
  peer_say(peer, "answer %s", answer);
  hear("bob", "printed", done, sizeof done);
  settled("bob", answer);
  print_views(u->name);
  fflush(stdout);
  peer_say(peer, "printed 1");
}

static void run_user(peer_link* link, void* p) {
  user_arg* u = p;
  peer = link;
  join(u);
  if (strcmp(u->name, "alice") == 0) {
    alice(u);
  } else {
    bob(u);
  }
  exit(0);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s libquorvel.so fake_message_server\n", argv[0]);
    return 2;
  }
  const char* args[] = {"--user", "token-alice=alice", "--user", "token-bob=bob", "--relay", NULL};
  fake_server server;
  if (fake_server_start(&server, argv[2], args) != 0) return 1;
  printf("test message server at %s\n", server.url);

  char* base = temp_dir("quorvel-demo");
  user_arg users[2] = {{"alice", argv[1], server.url, ""}, {"bob", argv[1], server.url, ""}};
  snprintf(users[0].root, sizeof users[0].root, "%s/alice-data", base);
  snprintf(users[1].root, sizeof users[1].root, "%s/bob-data", base);
  peer_pipes pipes;
  if (base == NULL || mkdir(users[0].root, 0755) != 0 || mkdir(users[1].root, 0755) != 0 ||
      peer_open(&pipes) != 0) {
    fprintf(stderr, "set-up: %s\n", strerror(errno));
    return 1;
  }
  printf("alice and bob each load the library in a process of their own and join \"%s\"\n", kGroup);
  pid_t a = peer_fork(&pipes, 0, run_user, &users[0]);
  pid_t b = peer_fork(&pipes, 1, run_user, &users[1]);
  peer_close(&pipes);
  int ok = child_ok(a, 4 * kDeadlineMs);
  ok &= child_ok(b, 4 * kDeadlineMs);

  fake_server_stop(&server);
  fake_server_close(&server);
  remove_tree(base);
  free(base);
  return ok ? 0 : 1;
}
