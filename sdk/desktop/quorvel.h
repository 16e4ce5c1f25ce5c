/* quorvel: the C interface of the messenger client library.
 *
 * Every argument is a NUL-terminated UTF-8 text; NULL counts as "".
 * Every char* result is a new block from malloc that the caller releases
 * with free(); NULL only when an internal fault was caught and logged.
 * Any function may be called from any thread; calls made while the library
 * is still starting wait for it. */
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
 * "online" reply, or a failure result {"code":N,"message":"..."}. */
char* Init(const char* root, const char* server, const char* user, const char* token);
/* Marks the session offline when flag is exactly "true", online otherwise. */
void Hibernate(const char* flag);
/* Forgets the token and the user and marks the session offline. */
void Offline(void);
/* The known conversations: a JSON object from id to the array of members. */
void Groups(const char* groups);

/* Reading. */
/* "true" when path can be examined and is larger than 0 bytes, else "false". */
char* Exists(const char* path);

/* Local store. */
/* Removes conversation group's local directory; "" removes nothing. */
void Empty(const char* group);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H_ */
