/* A host linked against the installed library: it includes the installed
 * header, links with -lquorvel, and calls the constant functions. */
#include <quorvel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  char* version = Version();
  char* text = GenreText();
  int ok = version && text && strcmp(version, "61") == 0 && strcmp(text, "text") == 0;
  printf("Version %s, GenreText %s\n", version ? version : "(null)", text ? text : "(null)");
  free(version);
  free(text);
  return ok ? 0 : 1;
}
