/*
 * libxml2_read FILE: what a small program does to parse an HTML file with
 * libxml2: reads the file whole, parses it with htmlReadMemory (RECOVER,
 * NOERROR, NOWARNING, NONET), frees the document and exits. The process that
 * bench/clean_process.cpp measures `qxconvert clean FILE` against.
 * Exit status 0 when libxml2 gave a document.
 */
#include <libxml/HTMLparser.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: libxml2_read FILE\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL) {
    perror(argv[1]);
    return 1;
  }
  size_t size = 0, room = 1 << 16;
  char* text = malloc(room);
  for (size_t n; text != NULL && (n = fread(text + size, 1, room - size, f)) > 0;) {
    size += n;
    if (size == room) {
      char* larger = realloc(text, room * 2);
      if (larger == NULL) free(text);
      text = larger;
      room *= 2;
    }
  }
  fclose(f);
  if (text == NULL) return 1;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  htmlDocPtr doc = htmlReadMemory(text, (int)size, NULL, "UTF-8", options);
  free(text);
  if (doc == NULL) return 1;
  xmlFreeDoc(doc);
  return 0;
}
