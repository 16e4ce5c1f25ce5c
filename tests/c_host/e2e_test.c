/* End to end through the C interface alone: the fake message server runs as
 * a process of its own on 127.0.0.1, and two processes each load
 * libquorvel.so as one user ("alice", "bob") of the conversations "g1" and
 * "g2". Alice sends every genre; bob sees the views with their decrypted
 * bodies, enters the conversation (read receipt), answers with a text, a
 * quote and a delete; a send that the server refuses is cancelled and sent
 * again; alice keeps, lists and removes a favorite and writes, reads,
 * sends and removes a note; 8 threads send at once; then the local store,
 * Offline and Init again. Then a server notice and a call signal from alice reach bob, bob
 * forwards her file to two conversations, and a search across
 * conversations finds what the views show. Last, a third process re-sends
 * a failed message of alice after logging in as bob on the same store: the
 * server refuses the forged sender.
 *
 *   c_host_e2e_test libquorvel.so fake_message_server
 *
 * The processes tell each other the ids they sent, one line at a time, over
 * two pipes; everything else travels through the server. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host.h"
#include "http_post.h"

enum { kDeadlineMs = 20000, kThreads = 8, kPerThread = 5 };

static const char kGroups[] = "{\"g1\":[\"alice\",\"bob\"],\"g2\":[\"alice\",\"bob\"]}";
/* Messages with this meta are refused by the server three times. */
static const char kFlaky[] = "flaky";

static quorvel_api q;
static const char* who = "host";
static int failures;

#define CHECK(cond, ...)                                              \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "FAIL %s %s:%d: ", who, __FILE__, __LINE__);    \
      fprintf(stderr, __VA_ARGS__);                                   \
      fprintf(stderr, "\n");                                          \
      __atomic_add_fetch(&failures, 1, __ATOMIC_SEQ_CST);             \
    }                                                                 \
  } while (0)

/* Results are compared and freed in one step. */
static void expect_text(char* got, const char* want, const char* what) {
  CHECK(got != NULL && strcmp(got, want) == 0, "%s: got '%s', want '%s'", what, got ? got : "(null)", want);
  free(got);
}

static void expect_has(char* got, const char* part, const char* what) {
  CHECK(got != NULL && strstr(got, part) != NULL, "%s: '%s' lacks '%s'", what, got ? got : "(null)", part);
  free(got);
}

/* The other user's process. */

static peer_link* peer;

static void peer_tell(const char* key, const char* value) {
  CHECK(peer_say(peer, "%s %s", key, value) == 0, "cannot write to the peer");
}

/* Waits for the line "<key> <value>" and copies the value. */
static void peer_expect(const char* key, char* value, size_t size) {
  char line[1024];
  value[0] = '\0';
  if (!peer_hear(peer, line, sizeof line, kDeadlineMs)) {
    CHECK(0, "no word '%s' from the peer", key);
    return;
  }
  size_t len = strlen(key);
  CHECK(strncmp(line, key, len) == 0 && line[len] == ' ', "peer said '%s', want '%s ...'", line, key);
  snprintf(value, size, "%s", line[len] == ' ' ? line + len + 1 : "");
}

/* The task's result, once it is there. */
static char* async_wait(const char* id) {
  char* r = await_result(&q, id, kDeadlineMs);
  CHECK(r != NULL, "no result for task %s", id);
  return r;
}

/* Polls until Get of group shows the view id, whose text also has part when
 * given; returns the page, or NULL. */
static char* wait_view(const char* group, const char* id, const char* part, json_span* view) {
  char* page = await_view(&q, group, id, part, view, kDeadlineMs);
  if (page == NULL) {
    char* last = q.Get(group, "", "", "", "200");
    CHECK(0, "view %s in %s with '%s' never came; last page %s", id, group, part ? part : "", last);
    free(last);
  }
  return page;
}

/* Sends with the task id and checks that the server took the message. */
static void expect_sent(char* id, char* out, size_t size, const char* what) {
  CHECK(id != NULL && strlen(id) == 36, "%s: task id '%s'", what, id ? id : "(null)");
  snprintf(out, size, "%s", id ? id : "");
  free(id);
  expect_has(async_wait(out), "\"code\":0", what);
}

/* Checks that the view of id shows part (a piece of its JSON text). */
static void expect_view(const char* group, const char* id, const char* part) {
  json_span view;
  free(wait_view(group, id, part, &view));
}

/* The message name (its time) of the view id in group. */
static void name_of(const char* group, const char* id, char* name, size_t size) {
  json_span view, time;
  char* page = wait_view(group, id, NULL, &view);
  name[0] = '\0';
  if (page != NULL) CHECK(json_get(view, "time", &time) && json_text(time, name, size), "time of %s", id);
  free(page);
}

/* Before Init: every call answers, none blocks except Newest, which waits
 * for Init (checked by the caller). */
static void before_init(const char* root) {
  expect_text(q.Exists(""), "false", "Exists of the empty text");
  expect_text(q.Exists(NULL), "false", "Exists of NULL");
  char path[512];
  snprintf(path, sizeof path, "%s/missing", root);
  expect_text(q.Exists(path), "false", "Exists of a missing path");
  snprintf(path, sizeof path, "%s/empty-file", root);
  write_file(path, "", 0);
  expect_text(q.Exists(path), "false", "Exists of an empty file");
  snprintf(path, sizeof path, "%s/full-file", root);
  write_file(path, "x", 1);
  expect_text(q.Exists(path), "true", "Exists of a file with a byte");
  expect_text(q.Exists(root), "true", "Exists of a directory");

  q.Empty("");
  q.Empty(NULL);
  CHECK(path_exists(path), "Empty of the empty text removed something");
  q.Offline();
  q.Offline();
  q.Hibernate("true");
  q.Hibernate(NULL);
  expect_text(q.Async("no-such-task"), "", "Async of an unknown id");
  expect_text(q.Progress("scope", "name"), "0", "Progress without an entry");
  expect_has(q.Newer(), "\"data\":{}", "Newer before Init");
  expect_text(q.Get("g1", "", "", "", ""), "{\"code\":0,\"data\":[]}", "Get before Init");
  expect_has(q.GetOne("g1", "1700000000000000000"), "\"code\":1801", "GetOne before Init");
  char* id = q.SendText("g1", "", "", "too early");
  expect_has(async_wait(id), "{\"code\":1303,\"message\":\"public is empty\"}", "send without members");
  free(id);
}

static void* newest_thread(void* arg) {
  (void)arg;
  return q.Newest();
}

/* Loads the library, runs the checks before Init, logs in and announces the
 * conversations. */
static void start(const char* root, const char* url, const char* user) {
  before_init(root);
  pthread_t newest;
  pthread_create(&newest, NULL, newest_thread, NULL);

  char token[64];
  snprintf(token, sizeof token, "token-%s", user);
  char* reply = q.Init(root, url, user, token);
  CHECK(reply && strstr(reply, "\"code\":0") && strstr(reply, user), "Init: %s", reply ? reply : "(null)");
  free(reply);

  void* list = NULL;
  pthread_join(newest, &list); /* a Newest before Init returns once Init has set the store */
  expect_has(list, "\"data\":[]", "Newest called before Init");
  q.Groups(kGroups);
}

/* Notices, the call signal, forwarding and search. Search looks at
 * conversations with 36-character ids only. */

#define G3 "c0ffee00-0000-4000-8000-000000000003"
#define G4 "c0ffee00-0000-4000-8000-000000000004"
static const char kMoreGroups[] = "{\"g1\":[\"alice\",\"bob\"],\"g2\":[\"alice\",\"bob\"],\"" G3
                                  "\":[\"alice\",\"bob\"],\"" G4 "\":[\"alice\",\"bob\"]}";

/* Both users announce the conversations before either sends to them. */
static void more_groups(void) {
  char ready[8];
  q.Groups(kMoreGroups);
  peer_tell("groups", "1");
  peer_expect("groups", ready, sizeof ready);
}

/* Polls (fetching with Newer) until read() gives a text holding part;
 * returns it, or NULL after the deadline. */
static char* await_text(char* (*read)(void), const char* part) {
  for (long long end = now_ms() + kDeadlineMs;; poll_pause()) {
    free(q.Newer());
    char* got = read();
    if (got != NULL && strstr(got, part) != NULL) return got;
    free(got);
    if (now_ms() > end) return NULL;
  }
}
static char* get_notice(void) { return q.GetNotice(); }
static char* get_real(void) { return q.GetReal(); }
static char* files_in_g3(void) { return q.Get(G3, "file", "", "", "200"); }

/* A server notice from alice to a conversation. */
static void notify(const char* url, const char* group, const char* notice) {
  const char* form[] = {"token", "token-alice", "group", group, "notice", notice, NULL};
  char reply[256];
  int status = http_post(url, "notify", form, reply, sizeof reply);
  CHECK(status == 200 && strstr(reply, "\"code\":0"), "notify %s: %d %s", notice, status, reply);
}

static void alice_more(const char* url) {
  more_groups();
  notify(url, "g1", "{\"type\":\"join\",\"who\":\"carol\"}");
  notify(url, "g1", "{\"type\":\"delete\",\"group\":\"g2\"}");
  char real[40], one[40], two[40];
  expect_sent(q.SendReal("g1", "rc2", "call", "audio", "0"), real, sizeof real, "SendReal call");
  expect_sent(q.SendText(G3, "", "", "a needle in three"), one, sizeof one, "SendText G3");
  expect_sent(q.SendText(G4, "", "", "a needle in four"), two, sizeof two, "SendText G4");
  CHECK(peer_say(peer, "more %s %s", one, two) == 0, "peer");

  /* Bob's forwarded copy reaches alice too, with the meta he gave it. */
  char forwarded[8];
  peer_expect("forwarded", forwarded, sizeof forwarded);
  char* files = await_text(files_in_g3, "\"meta\":\"fwd\"");
  CHECK(files && strstr(files, "\"name\":\"report.pdf\"") && strstr(files, "\"sender\":\"bob\""),
        "alice's view of the forwarded file: %s", files ? files : "(null)");
  free(files);
}

static void bob_more(const char* root, const char* file) {
  more_groups();
  char more[128], one[40], two[40];
  peer_expect("more", more, sizeof more);
  CHECK(sscanf(more, "%39s %39s", one, two) == 2, "more line '%s'", more);

  /* The queued notice, handed out once; the "delete" notice emptied g2. */
  char* notices = await_text(get_notice, "\"type\":\"join\"");
  CHECK(notices && strstr(notices, "{\"code\":0,\"data\":[{\"body\":{\"type\":\"join\",\"who\":\"carol\"}") &&
            strstr(notices, "\"genre\":\"notice\"") && strstr(notices, "\"sender\":\"alice\""),
        "GetNotice: %s", notices ? notices : "(null)");
  free(notices);
  char g2[512];
  snprintf(g2, sizeof g2, "%s/messages/g2", root);
  for (long long end = now_ms() + kDeadlineMs; path_exists(g2) && now_ms() < end; poll_pause()) free(q.Newer());
  CHECK(!path_exists(g2), "the delete notice left %s", g2);
  expect_text(q.GetNotice(), "", "GetNotice once more");

  /* The newest call signal, handed out once, and not stored ("call"). */
  char* real = await_text(get_real, "\"rcid\":\"rc2\"");
  CHECK(real && strstr(real, "\"state\":\"call\"") && strstr(real, "\"sender\":\"alice\"") &&
            strstr(real, "\"genre\":\"real\""),
        "GetReal: %s", real ? real : "(null)");
  free(real);
  expect_text(q.GetReal(), "", "GetReal once more");
  char* page = q.Get("g1", "real", "", "", "200");
  CHECK(page && !strstr(page, "rc2"), "the call signal was stored: %s", page ? page : "(null)");
  free(page);

  /* Alice's file, forwarded to two conversations (the trailing "," adds none). */
  char fileName[24], fwd[40];
  name_of("g1", file, fileName, sizeof fileName);
  expect_sent(q.SendFileTo("g1", "fwd", fileName, G3 "," G4 ","), fwd, sizeof fwd, "SendFileTo");
  char* missing = q.SendFileTo("g1", "", "1000000000000000000", G3);
  expect_has(async_wait(missing), "\"code\":1502", "SendFileTo of a missing message");
  free(missing);

  /* A search across the conversations finds what the views show. */
  expect_view(G3, one, "\"text\":\"a needle in three\"");
  expect_view(G4, two, "\"text\":\"a needle in four\"");
  char* id = q.Search("", "needle", "", "", "", "");
  char search[40];
  snprintf(search, sizeof search, "%s", id ? id : "");
  char* found = async_wait(search);
  json_span view;
  CHECK(found && json_view(found, one, &view) && json_has(view, "\"text\":\"a needle in three\"") &&
            json_view(found, two, &view) && json_has(view, "\"group\":\"" G4 "\""),
        "Search of a word: %s", found ? found : "(null)");
  char* snapshot = q.Searching();
  CHECK(found && snapshot && strcmp(found, snapshot) == 0, "Searching '%s' differs from the result '%s'",
        snapshot ? snapshot : "(null)", found ? found : "(null)");
  free(snapshot);
  free(found);
  expect_text(q.Progress("search", search), "100", "Progress of the search");
  free(id);
  /* Bob's own forwarded copy is briefly absent while his fetch replaces
   * the local copy by the one the server hands back: search again until
   * the deadline. */
  found = NULL;
  for (long long end = now_ms() + kDeadlineMs; now_ms() < end; poll_pause()) {
    free(found);
    id = q.Search("file", "", G3, "", "", "");
    found = async_wait(id);
    free(id);
    if (found && strstr(found, "\"meta\":\"fwd\"")) break;
  }
  CHECK(found && strstr(found, "\"meta\":\"fwd\"") && strstr(found, "\"name\":\"report.pdf\"") &&
            !strstr(found, G4),
        "Search of a genre in one conversation: %s", found ? found : "(null)");
  free(found);
  id = q.Search("", "", "", "", "", "");
  expect_text(async_wait(id), "[]", "Search of nothing");
  free(id);
  peer_tell("forwarded", "1");
}

/* Attachments: alice sends an image with a thumbnail, an audio and a file of
 * 600000 bytes (three pieces); bob's fetch prefetches the audio and the
 * thumbnail; bob downloads the file and gets the same bytes. A file whose
 * uploads the server refuses 8 times (every pass) fails its message, and a
 * re-send completes it. */

enum { kFileSize = 600000 };
#define G5 "c0ffee00-0000-4000-8000-000000000005"
static const char kAttachGroups[] = "{\"g1\":[\"alice\",\"bob\"],\"g2\":[\"alice\",\"bob\"],\"" G5 "\":[\"alice\",\"bob\"]}";

/* The bytes of a test file. */
static char* pattern(size_t n, int seed) {
  char* p = malloc(n);
  for (size_t i = 0; i < n; ++i) p[i] = (char)((i * 7 + (size_t)seed * 13 + i / 1021) & 0xff);
  return p;
}

/* Writes a host file of n pattern bytes under root; its path goes to out. */
static void host_file(const char* root, const char* name, size_t n, int seed, char* out, size_t size) {
  snprintf(out, size, "%s/%s", root, name);
  char* data = pattern(n, seed);
  CHECK(write_file(out, data, n) == 0, "cannot write %s", out);
  free(data);
}

/* Whether path exists within the deadline. */
static int await_path(const char* path) {
  for (long long end = now_ms() + kDeadlineMs; !path_exists(path) && now_ms() < end; poll_pause()) continue;
  return path_exists(path);
}

static void alice_attach(const char* root) {
  q.Groups(kAttachGroups);
  char imagePath[512], thumbPath[512], audioPath[512], filePath[512], refusedPath[512];
  host_file(root, "photo.png", 3000, 1, imagePath, sizeof imagePath);
  host_file(root, "photo-small.png", 500, 2, thumbPath, sizeof thumbPath);
  host_file(root, "voice.ogg", 1000, 3, audioPath, sizeof audioPath);
  host_file(root, "data.bin", kFileSize, 4, filePath, sizeof filePath);
  host_file(root, "refused.bin", 100, 5, refusedPath, sizeof refusedPath);
  char image[40], audio[40], file[40];
  expect_sent(q.SendImage("g1", "", "m-att", imagePath, thumbPath, "64", "48"), image, sizeof image,
              "SendImage with a file");
  expect_sent(q.SendAudio("g1", "", "m-att", audioPath, "3"), audio, sizeof audio, "SendAudio with a file");
  expect_sent(q.SendFile("g1", "", "m-att", filePath, "{}"), file, sizeof file, "SendFile with a file");
  CHECK(!path_exists(imagePath) && !path_exists(thumbPath) && !path_exists(filePath),
        "the host's files stay after their upload");
  expect_text(q.Progress("g1", file), "100", "Progress of the upload");

  char refused[40];
  char* id = q.SendFile(G5, "", "m-refused", refusedPath, "{}");
  snprintf(refused, sizeof refused, "%s", id ? id : "");
  free(id);
  expect_text(async_wait(refused), "{\"code\":1902,\"message\":\"upload failed\"}", "refused upload");
  expect_view(G5, refused, "\"putting\":3");
  q.ReSend(refused);
  expect_view(G5, refused, "\"putting\":0"); /* merged, sent, handed back */
  CHECK(peer_say(peer, "attach %s %s %s", image, audio, file) == 0, "peer");
}

static void bob_attach(const char* root) {
  q.Groups(kAttachGroups);
  char line[256], image[40], audio[40], file[40];
  peer_expect("attach", line, sizeof line);
  CHECK(sscanf(line, "%39s %39s %39s", image, audio, file) == 3, "attach line '%s'", line);
  expect_view("g1", image, "\"name\":\"photo.png\"");
  expect_view("g1", audio, "\"duration\":\"3\"");
  json_span view, body, part, key;
  char* page = wait_view("g1", file, "\"size\":600000", &view);
  char keyText[1100] = "";
  CHECK(page && json_get(view, "body", &body) && json_get(body, "file", &part) && json_get(part, "key", &key) &&
            json_text(key, keyText, sizeof keyText) && strlen(keyText) == 1024,
        "the file's view: %s", page ? page : "(null)");
  free(page);

  /* Prefetched after the fetch stored the messages: the audio and the image's
   * thumbnail (enough for the view, so not the image itself). */
  char path[512];
  snprintf(path, sizeof path, "%s/messages/g1/%s", root, audio);
  CHECK(await_path(path), "the audio was not prefetched");
  snprintf(path, sizeof path, "%s/messages/g1/%s.thumbnail", root, image);
  CHECK(await_path(path), "the thumbnail was not prefetched");
  snprintf(path, sizeof path, "%s/messages/g1/%s", root, image);
  CHECK(!path_exists(path), "the image was prefetched beside its thumbnail");

  /* The file, in three pieces, with progress. */
  char* task = q.Download("g1", file, "600000");
  char* result = NULL;
  int last = 0, backwards = 0;
  for (long long end = now_ms() + kDeadlineMs; result == NULL && now_ms() < end; poll_pause()) {
    char* progress = q.Progress("g1", file);
    int p = progress ? atoi(progress) : -1;
    if (p < last) backwards = 1;
    if (p > last) last = p;
    free(progress);
    result = q.Async(task);
    if (result && *result == '\0') {
      free(result);
      result = NULL;
    }
  }
  free(task);
  expect_text(result, "{\"code\":0}", "Download");
  CHECK(!backwards, "the download's progress went backwards");
  expect_text(q.Progress("g1", file), "100", "Progress of the download");
  snprintf(path, sizeof path, "%s/messages/g1/%s", root, file);
  char* want = pattern(kFileSize, 4);
  char* got = malloc(kFileSize + 1);
  FILE* in = fopen(path, "rb");
  size_t n = in ? fread(got, 1, kFileSize + 1, in) : 0;
  if (in) fclose(in);
  for (size_t i = 0; i < n; ++i) got[i] ^= keyText[i % 1024];
  CHECK(n == kFileSize && memcmp(got, want, kFileSize) == 0, "the downloaded file differs (%zu bytes)", n);
  free(got);
  free(want);
  task = q.Download("g1", file, "600000");
  expect_text(async_wait(task), "{\"code\":0}", "Download of a present file");
  free(task);
  task = q.Preview("g1", file, "k");
  expect_has(async_wait(task), "\"code\":0", "Preview");
  free(task);
}

/* Polls expr, a call returning a new text, until the text holds part. */
#define AWAIT_HAS(expr, part, what)                                     \
  do {                                                                  \
    char* got_ = NULL;                                                  \
    for (long long end_ = now_ms() + kDeadlineMs;; poll_pause()) {      \
      free(got_);                                                       \
      got_ = (expr);                                                    \
      if ((got_ && strstr(got_, part)) || now_ms() > end_) break;       \
    }                                                                   \
    expect_has(got_, part, what);                                       \
  } while (0)

/* Copies the raw text of member key of the "data" object of reply. */
static void data_member(const char* reply, const char* key, char* out, size_t size) {
  json_span data, value;
  out[0] = '\0';
  if (reply && json_get(json_of(reply), "data", &data) && json_get(data, key, &value)) {
    if (!json_text(value, out, size)) snprintf(out, size, "%.*s", (int)value.n, value.p);
  }
}

/* Alice's favorites and notes: a favorite of her text, listed, opened,
 * downloaded and removed; a note written, listed, read, searched, sent into
 * g1 and removed. */
static void collections(const char* root, const char* textName, const char* textId) {
  char* id = q.PutFavorite("0", "g1", textName, "fav-meta");
  expect_has(async_wait(id), "\"code\":0,", "PutFavorite");
  free(id);
  AWAIT_HAS(q.GetFavorite("0", "", "", "", ""), textId, "GetFavorite lists the favorite");
  expect_has(q.GetFavorite("0", "text", "", "5", "hello"), "\"count\":1", "GetFavorite by genre and word");
  expect_has(q.GetFavorite("0", "tex", "", "", ""), "\"count\":0", "GetFavorite of another genre");
  expect_has(q.GetFavoriteOne("0", textName), "\"meta\":\"fav-meta\"", "GetFavoriteOne");
  expect_text(q.GetFavoriteOne("0", "1000000000000000000"), "", "GetFavoriteOne of a missing favorite");
  expect_has(q.GetFavoriteNote("0", "", "", "", ""), "\"type\":\"favorite\"", "GetFavoriteNote of favorites");

  char path[600], size[32];
  struct stat st;
  snprintf(path, sizeof path, "%s/favorite/0/%s", root, textName);
  CHECK(stat(path, &st) == 0, "no favorite file %s", path);
  snprintf(size, sizeof size, "%lld", (long long)st.st_size);
  id = q.DownloadFavorite("0", textName, size);
  expect_text(async_wait(id), "{\"code\":0}", "DownloadFavorite");
  free(id);
  expect_text(q.Progress("0", textName), "100", "progress of a download");
  id = q.DownloadFavorite("0", "missing", "1");
  expect_text(async_wait(id), "{\"code\":1902,\"message\":\"\"}", "DownloadFavorite of a missing file");
  free(id);

  id = q.RemoveFavorite("0", textId, textName);
  expect_has(async_wait(id), "\"code\":0,", "RemoveFavorite");
  free(id);
  expect_text(q.GetFavoriteOne("0", textName), "", "GetFavoriteOne after RemoveFavorite");

  id = q.PutNote("1", "e2e subject", "a preview", "note <b>body</b> text", "");
  char* put = async_wait(id);
  free(id);
  char noteId[40], noteName[32];
  data_member(put, "id", noteId, sizeof noteId);
  data_member(put, "time", noteName, sizeof noteName);
  CHECK(strlen(noteId) == 36 && strlen(noteName) == 19, "PutNote: %s", put ? put : "(null)");
  free(put);
  AWAIT_HAS(q.GetNote("1", "", "", ""), "\"subject\":\"e2e subject\"", "GetNote lists the note");
  AWAIT_HAS(q.GetNoteContent("1", noteName), "note <b>body</b> text", "GetNoteContent");
  expect_has(q.GetNote("1", "", "", "body text"), "\"count\":1", "GetNote by a word of the content");
  expect_has(q.GetNote("1", "", "", "<b>"), "\"count\":0", "GetNote by a word inside a tag");
  AWAIT_HAS(q.GetFavoriteNote("1", "note", "", "", ""), "\"type\":\"note\"", "GetFavoriteNote of notes");
  expect_text(q.GetNoteContent("1", "1"), "", "GetNoteContent of a missing note");
  expect_text(q.GetNoteMessageContent("g1", "1000000000000000000"), "", "GetNoteMessageContent of nothing");

  id = q.SendNote("g1", "", "m-note", "1", noteName);
  expect_has(async_wait(id), "\"code\":0", "SendNote");
  free(id);
  id = q.SendNote("g1", "", "", "1", "1");
  expect_text(async_wait(id), "{\"code\":1702,\"message\":\"no note found\"}", "SendNote of a missing note");
  free(id);

  id = q.RemoveNote("1", noteId, noteName);
  expect_has(async_wait(id), "\"code\":0,", "RemoveNote");
  free(id);
  AWAIT_HAS(q.GetNote("1", "", "", ""), "\"count\":0", "GetNote after RemoveNote");
  expect_text(q.GetNoteContent("1", noteName), "", "GetNoteContent after RemoveNote");
}

/* Alice. */

typedef struct {
  int index;
  char ids[kPerThread][40];
} sender_arg;

static void* send_thread(void* p) {
  sender_arg* a = p;
  for (int i = 0; i < kPerThread; ++i) {
    char text[32];
    snprintf(text, sizeof text, "thread %d message %d", a->index, i);
    expect_sent(q.SendText("g1", "", "", text), a->ids[i], sizeof a->ids[i], text);
    expect_has(q.Get("g1", "", "", "", "5"), "\"code\":0", "Get from a thread");
    expect_has(q.Newest(), "\"times\":{", "Newest from a thread");
    expect_has(q.Newer(), "\"g1\":", "Newer from a thread");
  }
  return NULL;
}

static void alice(const char* root, const char* url) {
  start(root, url, "alice");
  char ready[8];
  peer_tell("ready", "1");
  peer_expect("ready", ready, sizeof ready);

  char text[40], audio[40], image[40], video[40], file[40], card[40], real[40], notice[40];
  expect_sent(q.SendText("g1", "s1", "m1", "hello bob <&>"), text, sizeof text, "SendText");
  expect_sent(q.SendAudio("g1", "s-audio", "m-audio", "", "12"), audio, sizeof audio, "SendAudio");
  expect_sent(q.SendImage("g1", "s-image", "m-image", "", "thumb", "640", "abc"), image, sizeof image, "SendImage");
  expect_sent(q.SendVideo("g1", "s-video", "m-video", "", "", "1280", "720", "33"), video, sizeof video,
              "SendVideo");
  expect_sent(q.SendFile("g1", "s-file", "m-file", "", "{\"name\":\"report.pdf\",\"pages\":3}"), file,
              sizeof file, "SendFile");
  expect_sent(q.SendCard("g1", "s-card", "m-card", "carol", "Carol", "C", "a.png"), card, sizeof card,
              "SendCard");
  expect_sent(q.SendReal("g1", "rc1", "start", "video", "0"), real, sizeof real, "SendReal");
  expect_sent(q.SendNotice("g1", "param-1"), notice, sizeof notice, "SendNotice");
  char* bad = q.SendFile("g1", "", "", "", "[1]");
  expect_has(async_wait(bad), "\"code\":1601", "SendFile with fields that are no object");
  free(bad);

  char textName[24], quote[40], hidden[40], hiddenName[24], hide[40];
  name_of("g1", text, textName, sizeof textName);
  expect_sent(q.SendQuote("g1", "s-quote", "m-quote", "re: hello", textName), quote, sizeof quote, "SendQuote");
  expect_sent(q.SendText("g1", "", "", "hide me"), hidden, sizeof hidden, "SendText to hide");
  name_of("g1", hidden, hiddenName, sizeof hiddenName);
  expect_sent(q.SendHide("g1", "m-hide", hiddenName), hide, sizeof hide, "SendHide");
  peer_tell("text", text);
  CHECK(peer_say(peer, "genres %s %s %s %s %s %s %s %s", audio, image, video, file, card, notice, quote,
                 hidden) == 0,
        "peer");

  /* Bob's answers: a text he then deletes, and a quote of it. */
  char bobText[40], bobQuote[40];
  peer_expect("text", bobText, sizeof bobText);
  peer_expect("quote", bobQuote, sizeof bobQuote);
  expect_view("g1", bobText, "\"text\":\"hi alice\"");
  expect_view("g1", bobText, "\"delete\":\""); /* recalled by bob's delete */
  expect_view("g1", bobQuote, "\"text\":\"quoting you\"");
  expect_view("g1", bobQuote, bobText);

  /* Meta of a stored message. */
  expect_text(q.Meta("g1", textName, "starred"), "{\"code\":0}", "Meta");
  char* one = q.GetOne("g1", textName);
  CHECK(one && strstr(one, "\"meta\":\"starred\"") && strstr(one, "\"text\":\"hello bob "),
        "GetOne after Meta: %s", one ? one : "(null)");
  free(one);
  expect_has(q.Meta("g1", "1000000000000000000", "x"), "\"code\":1801", "Meta of a missing message");

  collections(root, textName, text);

  /* A send the server refuses three times fails; cancelled, then sent again. */
  char flaky[40];
  char* id = q.SendText("g1", "", kFlaky, "second try");
  snprintf(flaky, sizeof flaky, "%s", id ? id : "");
  free(id);
  expect_has(async_wait(flaky), "\"code\":9001", "refused send");
  expect_view("g1", flaky, "\"putting\":3");
  q.Cancel("g1", flaky);
  expect_view("g1", flaky, "\"putting\":2");
  q.ReSend(flaky);
  expect_view("g1", flaky, "\"putting\":0"); /* handed back by the server */
  peer_tell("flaky", flaky);
  peer_tell("note", "sent");

  /* 8 threads at once. */
  sender_arg args[kThreads];
  pthread_t threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    args[i].index = i;
    pthread_create(&threads[i], NULL, send_thread, &args[i]);
  }
  for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    for (int j = i + 1; j < kThreads * kPerThread; ++j) {
      CHECK(strcmp(args[i / kPerThread].ids[i % kPerThread], args[j / kPerThread].ids[j % kPerThread]) != 0,
            "two sends got one task id");
    }
  }
  peer_tell("threads", args[kThreads - 1].ids[kPerThread - 1]);

  /* The second conversation: a text, then clear, erase and empty. */
  char g2Text[40], clear[40], erase[40], empty[40];
  expect_sent(q.SendText("g2", "", "", "in g2"), g2Text, sizeof g2Text, "SendText g2");
  expect_view("g2", g2Text, "\"text\":\"in g2\"");
  /* Each with an empty secret and an empty body object. */
  expect_sent(q.SendClear("g2", "m-clear"), clear, sizeof clear, "SendClear");
  expect_view("g2", clear, "\"body\":{\"clear\":{}},\"genre\":\"clear\",\"group\":\"g2\"");
  expect_view("g2", clear, "\"meta\":\"m-clear\",\"putting\":0,\"secret\":\"\"");
  expect_sent(q.SendErase("g2", "m-erase"), erase, sizeof erase, "SendErase");
  expect_view("g2", erase, "\"body\":{\"erase\":{}}");
  expect_view("g2", erase, "\"meta\":\"m-erase\",\"putting\":0,\"secret\":\"\"");
  expect_sent(q.SendEmpty("g2", "m-empty"), empty, sizeof empty, "SendEmpty");
  expect_view("g2", empty, "\"body\":{\"empty\":{}}");
  expect_view("g2", empty, "\"meta\":\"m-empty\",\"putting\":0,\"secret\":\"\"");
  CHECK(peer_say(peer, "g2 %s %s %s %s", g2Text, clear, erase, empty) == 0, "peer");

  /* Newest: the heads of both conversations. */
  char* newest = q.Newest();
  CHECK(newest && strstr(newest, "\"times\":{\"g1\":\""), "Newest lacks g1: %s", newest ? newest : "(null)");
  free(newest);

  /* The local store: Empty removes one conversation only. */
  char dir[512];
  expect_view("g2", empty, NULL);
  snprintf(dir, sizeof dir, "%s/messages/g2", root);
  CHECK(path_exists(dir), "no directory %s", dir);
  q.Empty("");
  q.Empty(NULL);
  CHECK(path_exists(dir), "Empty of the empty text removed %s", dir);
  q.Empty("g2");
  CHECK(!path_exists(dir), "Empty left %s", dir);
  expect_text(q.Get("g2", "", "", "", ""), "{\"code\":0,\"data\":[]}", "Get after Empty");
  snprintf(dir, sizeof dir, "%s/messages/g1/%s", root, textName);
  expect_text(q.Exists(dir), "true", "Exists of a stored message after Empty of another conversation");

  /* Hibernate changes nothing that a send needs. */
  q.Hibernate("true");
  char asleep[40];
  expect_sent(q.SendText("g1", "", "", "while hibernating"), asleep, sizeof asleep, "send while hibernating");
  q.Hibernate("false");

  /* Offline forgets the token: the server refuses the next send. */
  q.Offline();
  q.Offline();
  id = q.SendText("g1", "", "", "after offline");
  expect_has(async_wait(id), "token invalid", "send after Offline");
  free(id);
  char* again = q.Init(root, url, "alice", "token-alice");
  expect_has(again, "\"code\":0", "Init after Offline");
  char back[40];
  expect_sent(q.SendText("g1", "", "", "back again"), back, sizeof back, "send after a new Init");
  alice_more(url);
  alice_attach(root);
  peer_tell("done", back);
  peer_expect("done", ready, sizeof ready);
}

/* Bob. */

static void bob(const char* root, const char* url) {
  start(root, url, "bob");
  char ready[8];
  peer_tell("ready", "1");
  peer_expect("ready", ready, sizeof ready);

  char text[40], list[512];
  peer_expect("text", text, sizeof text);
  expect_view("g1", text, "\"body\":{\"text\":\"hello bob \\u003c\\u0026\\u003e\"}");
  expect_view("g1", text, "\"meta\":\"m1\"");
  expect_view("g1", text, "\"secret\":\"s1\"");
  expect_view("g1", text, "\"sender\":\"alice\"");
  peer_expect("genres", list, sizeof list);
  char audio[40], image[40], video[40], file[40], card[40], notice[40], quote[40], hidden[40];
  CHECK(sscanf(list, "%39s %39s %39s %39s %39s %39s %39s %39s", audio, image, video, file, card, notice, quote,
               hidden) == 8,
        "genres line '%s'", list);
  /* Every view with the secret, meta and body its sender was given; body
   * values are the texts given, sizes of images and videos numbers. */
  const struct {
    const char* id;
    const char* parts[6];
  } views[] = {
      {audio, {"\"secret\":\"s-audio\"", "\"meta\":\"m-audio\"", "\"duration\":\"12\""}},
      {image, {"\"secret\":\"s-image\"", "\"meta\":\"m-image\"", "\"width\":640", "\"height\":0"}},
      {video,
       {"\"secret\":\"s-video\"", "\"meta\":\"m-video\"", "\"duration\":\"33\"", "\"height\":720",
        "\"width\":1280", ".thumbnail\""}},
      {file, {"\"secret\":\"s-file\"", "\"meta\":\"m-file\"", "\"name\":\"report.pdf\"", "\"pages\":3"}},
      {card,
       {"\"secret\":\"s-card\"", "\"meta\":\"m-card\"",
        "{\"card\":{\"avatar\":\"a.png\",\"nick\":\"C\",\"userId\":\"carol\",\"username\":\"Carol\"}}"}},
      {notice, {"\"secret\":\"\"", "\"meta\":\"\"", "{\"notice\":{\"param\":\"param-1\"}}"}},
      {quote, {"\"secret\":\"s-quote\"", "\"meta\":\"m-quote\"", "\"text\":\"re: hello\"", "\"genre\":\"text\""}},
  };
  for (size_t i = 0; i < sizeof views / sizeof views[0]; ++i) {
    for (int j = 0; j < 6 && views[i].parts[j] != NULL; ++j) expect_view("g1", views[i].id, views[i].parts[j]);
  }
  expect_view("g1", quote, text); /* the quoted message's id */
  /* Views list no "hide" or "delete" messages (they hold no part for a
   * user); alice's hide removed the hidden message. */
  json_span view;
  char* page = wait_view("g1", quote, NULL, &view);
  for (long long end = now_ms() + kDeadlineMs; page && strstr(page, hidden) && now_ms() < end; poll_pause()) {
    free(page);
    free(q.Newer());
    page = q.Get("g1", "", "", "", "200");
  }
  CHECK(page && !strstr(page, hidden), "the hidden message is still there");
  free(page);

  /* Unread: the two texts (one hidden since), audio, image, video and file
   * count; then Inside clears the count and sends the read receipt. */
  expect_has(q.Newer(), "\"g1\":6", "Newer of six counted messages");
  q.Inside("g1");
  expect_has(q.Newer(), "\"g1\":0", "Newer after Inside");

  char textName[24], mine[40], mineName[24], reply[40], del[40];
  name_of("g1", text, textName, sizeof textName);
  expect_sent(q.SendText("g1", "", "", "hi alice"), mine, sizeof mine, "bob's text");
  name_of("g1", mine, mineName, sizeof mineName);
  expect_sent(q.SendQuote("g1", "", "", "quoting you", mineName), reply, sizeof reply, "bob's quote");
  expect_sent(q.SendDelete("g1", "m-delete", mineName), del, sizeof del, "bob's delete");
  expect_view("g1", mine, "\"delete\":\"");
  peer_tell("text", mine);
  peer_tell("quote", reply);
  q.Inside("");

  char flaky[40];
  peer_expect("flaky", flaky, sizeof flaky);
  expect_view("g1", flaky, "\"text\":\"second try\"");

  /* Alice's note arrives as a message of genre "note"; its content needs the
   * attachment, which is not downloaded. */
  char sent[8], noteName[32] = "";
  peer_expect("note", sent, sizeof sent);
  AWAIT_HAS((free(q.Newer()), q.Get("g1", "note", "", "", "5")), "\"subject\":\"e2e subject\"",
            "the note message");
  char* notes = q.Get("g1", "note", "", "", "5");
  json_span noteList, first, time;
  if (notes && json_get(json_of(notes), "data", &noteList) && json_at(noteList, 0, &first) && json_get(first, "time", &time)) {
    json_text(time, noteName, sizeof noteName);
  }
  free(notes);
  CHECK(strlen(noteName) == 19, "no name of the note message");
  expect_text(q.GetNoteMessageContent("g1", noteName), "", "GetNoteMessageContent before its download");

  char last[40];
  peer_expect("threads", last, sizeof last);
  expect_view("g1", last, "\"text\":\"thread 7 message 4\"");
  page = q.Get("g1", "text", "", "", "200");
  int count = 0;
  for (const char* p = page; p && (p = strstr(p, "\"text\":\"thread ")) != NULL; ++p) ++count;
  CHECK(count == kThreads * kPerThread, "bob has %d of the threads' messages", count);
  free(page);

  char g2[256], g2Text[40], clear[40], erase[40], empty[40];
  peer_expect("g2", g2, sizeof g2);
  CHECK(sscanf(g2, "%39s %39s %39s %39s", g2Text, clear, erase, empty) == 4, "g2 line '%s'", g2);
  page = wait_view("g2", empty, NULL, &view);
  CHECK(page && !strstr(page, g2Text), "the text before \"empty\" is still there: %s", page ? page : "");
  free(page);

  bob_more(root, file);
  bob_attach(root);
  char back[40];
  peer_expect("done", back, sizeof back);
  expect_view("g1", back, "\"text\":\"back again\"");
  peer_tell("done", "1");
}

/* A forged sender: a message alice's session stored and could not send is
 * re-sent after bob logs in on the same store, so its packet names alice as
 * the sender under bob's token. The library does not authenticate senders;
 * the server refuses it (checked in its trace by main). */

static const char kForged[] = "forged";

/* The view of id in g1 when its "time" differs from old and it holds part;
 * 0 after the deadline. */
static int wait_own_view(const char* id, const char* old, const char* part) {
  for (long long end = now_ms() + kDeadlineMs; now_ms() < end; poll_pause()) {
    char* page = q.Get("g1", "", "", "", "200");
    json_span view, time;
    char name[24] = "";
    int done = page && json_view(page, id, &view) && json_get(view, "time", &time) &&
               json_text(time, name, sizeof name) && strcmp(name, old) != 0 && json_has(view, part);
    free(page);
    if (done) return 1;
  }
  return 0;
}

static void forged_sender(const char* root, const char* url) {
  char* reply = q.Init(root, url, "alice", "token-alice");
  CHECK(reply && strstr(reply, "\"code\":0"), "Init as alice: %s", reply ? reply : "(null)");
  free(reply);
  q.Groups(kGroups);
  char* id = q.SendText("g1", "", kForged, "sent as alice, re-sent as bob");
  CHECK(id != NULL, "SendText");
  if (id == NULL) return;
  free(async_wait(id)); /* refused three times: failed */
  CHECK(wait_own_view(id, "", "\"putting\":3"), "the refused message is not failed");
  char old[24];
  name_of("g1", id, old, sizeof old);

  q.Offline();
  reply = q.Init(root, url, "bob", "token-bob");
  CHECK(reply && strstr(reply, "\"code\":0") && strstr(reply, "bob"), "Init as bob: %s", reply ? reply : "(null)");
  free(reply);
  q.Groups(kGroups);
  q.ReSend(id);
  /* Re-sent under a new time, refused three times, failed again. */
  CHECK(wait_own_view(id, old, "\"putting\":3"), "the forged re-send did not end failed");
  free(id);
}

/* The host: the server, two users, and what the server saw. */

typedef struct {
  const char* name;
  void (*run)(const char* root, const char* url);
  const char* lib;
  char root[512];
  const char* url;
} user_arg;

static void run_user(peer_link* link, void* p) {
  user_arg* u = p;
  who = u->name;
  peer = link;
  if (quorvel_load(&q, u->lib) != 0) exit(1);
  u->run(u->root, u->url);
  if (failures) fprintf(stderr, "%s: %d failures\n", who, failures);
  exit(failures ? 1 : 0);
}

static void run_forger(user_arg* u) {
  who = "forger";
  if (quorvel_load(&q, u->lib) != 0) exit(1);
  forged_sender(u->root, u->url);
  if (failures) fprintf(stderr, "%s: %d failures\n", who, failures);
  exit(failures ? 1 : 0);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s libquorvel.so fake_message_server\n", argv[0]);
    return 2;
  }
  setenv("QUORVEL_MAX_WAIT_MS", "20", 1); /* retry pauses of the refused sends */
  char refuse[64];
  snprintf(refuse, sizeof refuse, "%s=3", kFlaky);
  char refuseForged[64];
  snprintf(refuseForged, sizeof refuseForged, "%s=3", kForged);
  const char* args[] = {"--user", "token-alice=alice", "--user", "token-bob=bob", "--relay",
                        "--refuse-meta", refuse, "--refuse-meta", refuseForged, "--trace",
                        "--refuse-upload", G5 "=8", NULL};
  fake_server server;
  if (fake_server_start(&server, argv[2], args) != 0) return 1;

  char* base = temp_dir("quorvel-e2e");
  user_arg users[2] = {{"alice", alice, argv[1], "", server.url}, {"bob", bob, argv[1], "", server.url}};
  /* Both names, each a whole directory, in each store's path: the store
   * lets a sender whose id is one of the directories it lies in hide and
   * clear messages (its owner rule). */
  char shared[512], both[512];
  snprintf(shared, sizeof shared, "%s/alice", base);
  snprintf(both, sizeof both, "%s/alice/bob", base);
  snprintf(users[0].root, sizeof users[0].root, "%s/alice/bob/1", base);
  snprintf(users[1].root, sizeof users[1].root, "%s/alice/bob/2", base);
  peer_pipes pipes;
  if (mkdir(shared, 0755) != 0 || mkdir(both, 0755) != 0 || mkdir(users[0].root, 0755) != 0 ||
      mkdir(users[1].root, 0755) != 0 || peer_open(&pipes) != 0) {
    fprintf(stderr, "set-up: %s\n", strerror(errno));
    return 1;
  }
  pid_t a = peer_fork(&pipes, 0, run_user, &users[0]);
  pid_t b = peer_fork(&pipes, 1, run_user, &users[1]);
  peer_close(&pipes);
  int ok = child_ok(a, 9 * kDeadlineMs);
  ok &= child_ok(b, 9 * kDeadlineMs);
  CHECK(ok, "a user's process failed");

  user_arg forger = {"forger", NULL, argv[1], "", server.url};
  snprintf(forger.root, sizeof forger.root, "%s/forger", base);
  pid_t f = mkdir(forger.root, 0755) == 0 ? fork() : -1;
  if (f == 0) run_forger(&forger);
  CHECK(f > 0 && child_ok(f, 3 * kDeadlineMs), "the forger's process failed");

  /* What the server relayed and refused. */
  fake_server_stop(&server);
  /* Lines the server must have printed, and how often (0: at least once). */
  static const struct {
    const char* line;
    int times;
  } kLines[] = {
      {"refuse text g1 alice secret= meta=flaky\n", 3},
      /* Refused by its meta while alice sends it, then refused for its
       * sender when bob's session re-sends it. */
      {"refuse text g1 alice secret= meta=forged\n", 3},
      {"refuse forged sender alice from bob\n", 3},
      {"online mobile=false alice\n", 3}, /* alice twice, the forger once */
      {"online mobile=false bob\n", 2},   /* bob, the forger */
      {"put read g1 bob secret= meta=\n", 0},
      {"put notice g1 alice secret= meta=\n", 1},
      {"put hide g1 alice secret= meta=m-hide\n", 1},
      {"put note g1 alice secret= meta=m-note\n", 1},
      {"put delete g1 bob secret= meta=m-delete\n", 1},
      {"put clear g2 alice secret= meta=m-clear\n", 1},
      {"put erase g2 alice secret= meta=m-erase\n", 1},
      {"put empty g2 alice secret= meta=m-empty\n", 1},
      {"put real g1  secret= meta= real={\"duration\":\"0\",\"mode\":\"video\",\"rcid\":\"rc1\",\"state\":\"start\"}\n", 1},
      {"put file " G3 " bob secret=s-file meta=fwd\n", 1},
      {"put file " G4 " bob secret=s-file meta=fwd\n", 1},
  };
  enum { kLineCount = sizeof kLines / sizeof kLines[0] };
  static const char* const kGenres[] = {"text", "audio", "image", "video", "file", "card", "real",
                                        "notice", "quote", "hide", "delete", "clear", "erase", "empty"};
  int counts[kLineCount] = {0}, genres = 0, forgedPut = 0;
  unsigned seen = 0;
  char line[512];
  while (fgets(line, sizeof line, server.out) != NULL) {
    for (int i = 0; i < kLineCount; ++i) counts[i] += strcmp(line, kLines[i].line) == 0;
    forgedPut += strstr(line, "put text g1 alice secret= meta=forged") == line;
    for (unsigned i = 0; i < sizeof kGenres / sizeof kGenres[0]; ++i) {
      char want[32];
      snprintf(want, sizeof want, "put %s ", kGenres[i]);
      if (strncmp(line, want, strlen(want)) == 0) seen |= 1u << i;
    }
  }
  for (int i = 0; i < kLineCount; ++i) {
    CHECK(kLines[i].times ? counts[i] == kLines[i].times : counts[i] > 0, "the server printed %d times: %s",
          counts[i], kLines[i].line);
  }
  CHECK(forgedPut == 0, "the server relayed the forged message %d times", forgedPut);
  fake_server_close(&server);
  for (unsigned i = 0; i < sizeof kGenres / sizeof kGenres[0]; ++i) {
    if (seen & (1u << i)) ++genres;
    CHECK(seen & (1u << i), "the server never got a \"%s\" message", kGenres[i]);
  }

  remove_tree(base);
  free(base);
  if (failures) {
    fprintf(stderr, "c host e2e: failed\n");
    return 1;
  }
  printf("c host e2e: %d genres relayed, all checks passed\n", genres);
  return 0;
}
