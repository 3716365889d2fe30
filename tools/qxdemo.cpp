/*
 * qxdemo: a short run through what the system can do so far, on a small
 * sample in the data directory. It prints what it does and logs to the
 * platform log.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "platform/timedate.h"

namespace {

std::string hex(const BYTE* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

}  // namespace

int main() {
  char dir[MAXPATH];
  OSGetDataDirectory(dir);
  printf("Data directory: %s\n", dir);
  long debug = OSGetEnvironmentLong("QUILDebug");
  printf("notes.ini QUILDebug = %ld\n", debug);

  // Text through the platform's character set and back.
  const char* samples[] = {"Grüße, café", "Ελληνικά", "Русский", "日本語", "한국어", "中文", "€ 100"};
  NLS_PINFO utf8 = 0;
  if (NLS_load_charset(NLS_CS_UTF8, &utf8) != NLS_SUCCESS) {
    fprintf(stderr, "UTF-8 character set is not available\n");
    return 1;
  }
  int failures = 0;
  for (const char* s : samples) {
    BYTE lmbcs[256], back[256];
    WORD lmbcsLen = sizeof lmbcs, backLen = sizeof back;
    NLS_translate(reinterpret_cast<const BYTE*>(s), (WORD)strlen(s), lmbcs, &lmbcsLen, NLS_TARGETISLMBCS, utf8);
    NLS_translate(lmbcs, lmbcsLen, back, &backLen, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, utf8);
    bool same = backLen == strlen(s) && memcmp(back, s, backLen) == 0;
    failures += !same;
    printf("%-14s -> LMBCS %-40s %s\n", s, hex(lmbcs, lmbcsLen).c_str(), same ? "round-trips" : "DIFFERS");
  }
  NLS_unload_charset(utf8);

  // The current time as the platform keeps it.
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  char text[81];
  WORD len = 0;
  ConvertTIMEDATEToText(nullptr, nullptr, &now, text, sizeof text, &len);
  printf("Now: %.*s\n", (int)len, text);

  AddInLogMessageText("qxdemo: %d samples converted, %d differ", 0, (int)(sizeof samples / sizeof *samples),
                      failures);
  return failures ? 1 : 0;
}
