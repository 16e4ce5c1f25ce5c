/* quorvel: the C interface of the messenger client library.
 *
 * Every argument is a NUL-terminated UTF-8 text; NULL counts as "".
 * Every char* result is a new block from malloc that the caller releases
 * with free(); NULL only when an internal fault was caught and logged.
 * Any function may be called from any thread; calls made while the library
 * is still starting wait for it.
 *
 * Process-wide malloc settings (glibc). At load the library caps the malloc
 * arenas made from then on at one per core (mallopt M_ARENA_MAX; arenas the
 * host's threads already have stay) and gives blocks of 512 KiB and more
 * pages of their own (mallopt M_MMAP_THRESHOLD); when its background work
 * has ended and the arenas hold 32 MiB or more free, it gives their free
 * pages back to the system (malloc_trim), at most every 5 seconds. A host
 * that set MALLOC_ARENA_MAX or MALLOC_MMAP_THRESHOLD_ (or the matching
 * GLIBC_TUNABLES) keeps that setting. A value set with mallopt cannot be
 * read back: a host that made its own malloc settings sets the environment
 * variable QUORVEL_MALLOC_SETTINGS=off before loading the library, which
 * then makes no mallopt call and never trims.
 *
 * OpenSSL at exit. The library's threads may still use OpenSSL while the
 * host exits, so at load it initialises OpenSSL without its clean-up at exit
 * (OPENSSL_INIT_NO_ATEXIT). The first initialisation decides: a host that
 * uses OpenSSL (or libcurl) itself before loading the library initialises
 * it with OPENSSL_INIT_NO_ATEXIT too, or else OpenSSL's clean-up runs at the
 * host's exit under those threads. */
#ifndef QUORVEL_H_
#define QUORVEL_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Genre names. */
char* GenreText(void);   /* "text" */
char* GenreImage(void);  /* "image" */
char* GenreAudio(void);  /* "audio" */
char* GenreVideo(void);  /* "video" */
char* GenreFile(void);   /* "file" */
char* GenreQuote(void);  /* "quote" */
char* GenreReal(void);   /* "real" */
char* GenreNotice(void); /* "notice" */
/* The interface version, "61". */
char* Version(void);

/* Session. */
/* Logs user in to server with token, keeping the store under root; the
 * "online" reply, or a failure result {"code":N,"message":"..."}. Starts a
 * new session: work asked for in the one before ends with a failure result
 * and sends or writes nothing more. The conversations given before stay for
 * a login of the same user under the same root, and are forgotten for
 * another user or root. */
char* Init(const char* root, const char* server, const char* user, const char* token);
/* Marks the session offline when flag is exactly "true", online otherwise. */
void Hibernate(const char* flag);
/* Ends the session as Init does; forgets the token and the user and marks
 * the session offline. The conversations given stay. */
void Offline(void);
/* The known conversations: a JSON object from id to the array of members. */
void Groups(const char* groups);
/* The conversation the host shows now; "" for none. Sends read receipts. */
void Inside(const char* group);

/* Reading. Newest and Newer also fetch new messages in the background. */
/* The conversation list: {"code","data":[views],"newer","times"}. */
char* Newest(void);
/* The unread counts: {"code","data":{conversation:count}}. */
char* Newer(void);
/* One page of a conversation's views, between the names from and to. */
char* Get(const char* group, const char* genres, const char* from, const char* to, const char* size);
/* The view of the stored message name, or a failure result. */
char* GetOne(const char* group, const char* name);
/* The result of task id, handed out once; "" while it is not there. */
char* Async(const char* id);
/* The percentage stored under scope followed by name; "0" when none. */
char* Progress(const char* scope, const char* name);
/* "true" when path can be examined and is larger than 0 bytes, else "false". */
char* Exists(const char* path);

/* Sending. Each sender returns the task id (also the new message's id)
 * whose result Async gives; body values are sent as the texts given. */
/* "text": body {"text": text}. */
char* SendText(const char* group, const char* secret, const char* meta, const char* text);
/* "audio": the recording at path, body {"duration": duration}. */
char* SendAudio(const char* group, const char* secret, const char* meta, const char* path,
                const char* duration);
/* "quote": body {"text": text, "time": time}, time naming the quoted message. */
char* SendQuote(const char* group, const char* secret, const char* meta, const char* text,
                const char* time);
/* "hide": hides the stored message named time; no secret. */
char* SendHide(const char* group, const char* meta, const char* time);
/* "delete": recalls the stored message named time; no secret. */
char* SendDelete(const char* group, const char* meta, const char* time);
/* "clear": empty body, no secret. */
char* SendClear(const char* group, const char* meta);
/* "empty": empty body, no secret; removes the conversation's earlier messages. */
char* SendEmpty(const char* group, const char* meta);
/* "erase": empty body, no secret; removes the sender's earlier messages. */
char* SendErase(const char* group, const char* meta);
/* "notice": body {"param": param}, no secret, no meta. */
char* SendNotice(const char* group, const char* param);
/* "image": the file at path; width and height are sent as numbers. */
char* SendImage(const char* group, const char* secret, const char* meta, const char* path,
                const char* thumbnail, const char* width, const char* height);
/* "video": the file at path; width and height are sent as numbers. */
char* SendVideo(const char* group, const char* secret, const char* meta, const char* path,
                const char* thumbnail, const char* width, const char* height, const char* duration);
/* "file": the file at path; fields is a JSON object of further body fields. */
char* SendFile(const char* group, const char* secret, const char* meta, const char* path,
               const char* fields);
/* "card": a user's contact card. */
char* SendCard(const char* group, const char* secret, const char* meta, const char* userId,
               const char* username, const char* nick, const char* avatar);
/* "real": a call signal, sent unencrypted and without a local copy. */
char* SendReal(const char* group, const char* rcid, const char* state, const char* mode,
               const char* duration);
/* Sends the outgoing message id again, in the background. */
void ReSend(const char* id);
/* Replaces the meta text of the stored message name: {"code":0} or a failure. */
char* Meta(const char* group, const char* name, const char* meta);
/* Sets the cancel mark of scope followed by name; the outgoing message name
 * (scope: its conversation) becomes cancelled. */
void Cancel(const char* scope, const char* name);

/* Attachments. Received audio files and images whose body gives a size of
 * up to 16 MiB, and thumbnails of up to 1 MiB, are fetched in the
 * background within the session that received them; others wait for
 * Download. */
/* Downloads the attachment file name of group (size: its size in bytes as
 * decimal text; "" or 0 when not known, and a file held whole is then bounded
 * only by the 64 MiB reply bound) into the store in the background, verified
 * by the server's sum; returns the task id. The result is {"code":0} when the file is
 * present at the end, else {"code":1902,"message":""}. Progress and Cancel
 * take group and name. */
char* Download(const char* group, const char* name, const char* size);
/* Asks the server for a preview of the attachment name of group with its
 * key, in the background; returns the task id, whose result is the reply. */
char* Preview(const char* group, const char* name, const char* key);

/* Notices, the call signal, forwarding and search. */
/* The newest call signal {"code":0,"data":view}, handed out once; "" when
 * there is none or the session is offline (it is kept for later then). */
char* GetReal(void);
/* The queued notices {"code":0,"data":[views]}, oldest first, handed out
 * once; "" when none. A notice view's body is the notice object itself.
 * Queued notices are kept on disk until handed out, across restarts. At
 * most 16 MiB of them wait (their text and 256 bytes each); a notice that
 * finds the queue full is not queued, with a warning in the log, and is
 * stored in its conversation like any other message. */
char* GetNotice(void);
/* Forwards the stored message name of group to every conversation of
 * targets (ids joined by ","; empty ones skipped) with the meta text meta;
 * returns the task id. The result is {"code":0} or the first failure; a
 * target that is no single path component fails before anything is sent. */
char* SendFileTo(const char* group, const char* meta, const char* name, const char* targets);
/* Searches the stored history in the background; returns the task id, also
 * the name of its progress and cancel mark under the scope "search".
 * genres: genre names (a genre is found when it occurs in the text; the word
 * then plays no part); word: a case-sensitive piece of the text, file name,
 * quote text, note subject or content; group and sender: a 36-character id
 * limits to it; from, to: inclusive bounds on message names ("" none). The
 * result is {"code":0,"data":[views]}, or "[]" when both genres and word are
 * empty or the search was cancelled, or {"code":1801,"message":"..."} when the
 * store could not be listed or read for want of descriptors or memory. */
char* Search(const char* genres, const char* word, const char* group, const char* sender, const char* from,
             const char* to);
/* The views the latest search started has found so far:
 * {"code":0,"data":[views]}. */
char* Searching(void);

/* Favorites: two collections, "0" and "1", that the server keeps and the
 * library mirrors. Listings read the mirror and synchronise it in the
 * background; a listing is {"code":0,"data":[views],"count":n,"times":
 * {name:index time}} of the entries whose index time is below before ("":
 * no bound), at most size of them (20 when size is no number), of exactly
 * genre when given, with word in their text when given. */
/* Keeps the stored message time of group as a favorite with the meta text
 * meta (""; the message's own); returns the task id. */
char* PutFavorite(const char* collection, const char* group, const char* time, const char* meta);
char* GetFavorite(const char* collection, const char* genre, const char* before, const char* size,
                  const char* word);
/* {"code":0,"data":view} of the favorite name; "" when it cannot be read. */
char* GetFavoriteOne(const char* collection, const char* name);
/* Fetches the collection's file name (an attachment) of size bytes; returns
 * the task id, whose result is {"code":0} or {"code":1902,...}. Progress and
 * Cancel take the scope collection and the name name. */
char* DownloadFavorite(const char* collection, const char* name, const char* size);
/* Removes the favorite time with the files of message id; returns the task
 * id. */
char* RemoveFavorite(const char* collection, const char* id, const char* time);

/* Notes: two collections, "0" and "1", like favorites. A note is named by
 * its time. */
/* Writes a new note (name "") or the note name; returns the task id, whose
 * result is {"code":0,"data":{"id":id,"time":time}} or a failure; a note the
 * server does not take is kept offline and sent again later. */
char* PutNote(const char* collection, const char* subject, const char* preview, const char* content,
              const char* name);
/* One page of notes, as GetFavorite without a genre. */
char* GetNote(const char* collection, const char* before, const char* size, const char* word);
/* The text of a note received as the message name of group; "" until its
 * attachment is downloaded. */
char* GetNoteMessageContent(const char* group, const char* name);
/* The text of the note name; "" when it cannot be had. */
char* GetNoteContent(const char* collection, const char* name);
/* Removes the note time (identifier id); returns the task id. */
char* RemoveNote(const char* collection, const char* id, const char* time);
/* Sends the note name as a message of genre "note" into group; returns the
 * task id, whose result is the server's reply or a failure (1702: no note). */
char* SendNote(const char* group, const char* secret, const char* meta, const char* collection,
               const char* name);
/* Favorites and notes of collection in one listing (no "times"); each view
 * also has "update" (its index time) and "type" ("favorite" or "note"). */
char* GetFavoriteNote(const char* collection, const char* genre, const char* before, const char* size,
                      const char* word);

/* Local store. */
/* Removes conversation group's local directory; "" removes nothing. */
void Empty(const char* group);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H_ */
