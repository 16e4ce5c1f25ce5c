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

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H_ */
