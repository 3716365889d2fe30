/*
 * Chunk definitions: the parser of definition texts and the release of a
 * parsed chain.
 *
 * The definition language (relations, target types, match texts, number
 * ranges) comes with its own module. Until then the parser knows only
 * "Everything", the whole item, which the item object needs for its own
 * chunk; every other text is refused with a message, so a caller gets no
 * chunk rather than one that addresses the wrong target.
 */
#include <cstring>
#include <new>
#include <strings.h>

#include "engine/session/platform_access.h"
#include "qxplenimar/rtchunk.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

/* True when text is "Everything" (any case) alone, with blanks and empty
 * levels (';') around it. */
bool isEverything(const char* text) {
  const char* p = text;
  while (isBlank(*p) || *p == ';') ++p;
  const size_t n = strlen("Everything");
  if (strncasecmp(p, "Everything", n) != 0) return false;
  p += n;
  while (isBlank(*p) || *p == ';') ++p;
  return *p == '\0';
}

}  // namespace

chunkdef_info* ParseDefinition(LSXLsiSession* session, WORD, chunkdef_info*, const char* definition,
                               DWORD* retSimple) {
  if (retSimple != nullptr) *retSimple = 1;
  if (definition == nullptr || !isEverything(definition)) {
    PostSessionMessage(session, "TARVO: Chunk definition '%.200s' is not supported by this build.",
                       definition != nullptr ? definition : "");
    return nullptr;
  }
  chunkdef_info* level = new (std::nothrow) chunkdef_info();
  if (level == nullptr) return nullptr;
  level->relation = CHUNK_RELATION_EVERYTHING;
  level->target_type = 0;
  level->number_count = 0;
  // An Everything level is not a plain single-target level.
  if (retSimple != nullptr) *retSimple = 0;
  return level;
}

void ReleaseChunkDefinition(chunkdef_info* chain) {
  while (chain != nullptr) {
    chunkdef_info* next = chain->next;
    delete[] chain->match_text;
    delete chain;
    chain = next;
  }
}

chunkdef_info* InnermostChunkDefinition(chunkdef_info* chain) {
  if (chain == nullptr) return nullptr;
  while (chain->next != nullptr) chain = chain->next;
  return chain;
}
