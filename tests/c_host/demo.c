/* A small host program: loads libquorvel.so and shows what it answers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef char* (*text_fn)(void);

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libquorvel.so";
  void* lib = dlopen(path, RTLD_NOW);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  static const char* const kNames[] = {"Version",    "GenreText",  "GenreImage",
                                       "GenreAudio", "GenreVideo", "GenreFile",
                                       "GenreQuote", "GenreReal",  "GenreNotice"};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    text_fn f = (text_fn)dlsym(lib, kNames[i]);
    if (f == NULL) {
      fprintf(stderr, "missing %s\n", kNames[i]);
      return 1;
    }
    char* text = f();
    printf("%-12s %s\n", kNames[i], text ? text : "(null)");
    free(text);
  }
  return 0;
}
