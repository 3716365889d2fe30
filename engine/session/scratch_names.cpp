/*
 * Scratch names that carry their owner's process id, and the reading of
 * them back for the start-up sweep.
 */
#include "engine/session/scratch_names.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Selects the check ReadScratchName applies to whatever follows the dash: randomPart or
// attachmentPart.
enum class Rest { Random, Attachment };

struct scratch_kind {
  const char* prefix;
  bool folder;
  Rest rest;
};

// No prefix may contain a digit, because ReadScratchName ends the prefix at the first digit of the
// name.
constexpr scratch_kind kKinds[] = {
    {"mime", false, Rest::Random},          {"qxspool", false, Rest::Random},
    {"qxcopy", false, Rest::Random},        {"qxconvert-mbox", false, Rest::Random},
    {"mimedir", true, Rest::Random},        {"qxdir", true, Rest::Random},
    {"qxconvert-out", true, Rest::Random},  {"qxspill", false, Rest::Attachment},
};

/* mkstemp and mkdtemp fill six characters from this set. */
bool randomPart(const char* rest) {
  if (strlen(rest) != 6) return false;
  for (const char* c = rest; *c; ++c)
    if (!isalnum((unsigned char)*c)) return false;
  return true;
}

// Only the beginning is fixed; any further text passes unless it holds a slash.
bool attachmentPart(const char* rest) { return strncmp(rest, "$MIME_PART", 10) == 0 && strchr(rest, '/') == nullptr; }

}  // namespace

std::string ScratchPattern(const char* folder, const char* kind) {
  return std::string(folder != nullptr ? folder : "") + kind + std::to_string((long)getpid()) + "-XXXXXX";
}

bool ScratchPattern(char* out, size_t size, const char* folder, const char* kind) {
  const int n = snprintf(out, size, "%s%s%ld-XXXXXX", folder != nullptr ? folder : "", kind, (long)getpid());
  // snprintf returns the length needed without the terminator, so n equal to size already means
  // the text was cut.
  if (n >= 0 && (size_t)n < size) return true;
  if (size > 0) out[0] = '\0';
  return false;
}

bool SpillFilePath(char* out, size_t size, const char* folder, const char* attachment) {
  // Nothing random goes in: the same folder and attachment give the same path throughout one
  // process.
  const int n = snprintf(out, size, "%sqxspill%ld-%s", folder != nullptr ? folder : "", (long)getpid(), attachment);
  if (n >= 0 && (size_t)n < size) return true;
  if (size > 0) out[0] = '\0';
  return false;
}

bool ReadScratchName(const char* name, scratch_name_info* info) {
  if (name == nullptr) return false;
  const char* digits = name;
  while (*digits != '\0' && !isdigit((unsigned char)*digits)) ++digits;
  // Comparing whole lengths keeps kinds apart: "mimedir4711-aB3xY9" gives 7, so "mime" is passed
  // over and "mimedir" matches.
  const size_t prefixLength = (size_t)(digits - name);
  for (const scratch_kind& kind : kKinds) {
    if (strlen(kind.prefix) != prefixLength || strncmp(name, kind.prefix, prefixLength) != 0) continue;
    long owner = 0;
    const char* at = digits;
    for (; isdigit((unsigned char)*at); ++at) {
      // Tested before the multiplication, so owner reaches at most 1000000009, which fits a 32-bit
      // long.
      if (owner > 100000000L) return false;  // no process id is that long
      owner = owner * 10 + (*at - '0');
    }
    if (at == digits || *at != '-' || owner <= 0) return false;
    const char* rest = at + 1;
    if (!(kind.rest == Rest::Random ? randomPart(rest) : attachmentPart(rest))) return false;
    // Written only once the whole name has passed; a null info just asks whether the name matches.
    if (info != nullptr) *info = scratch_name_info{(pid_t)owner, kind.folder};
    return true;
  }
  return false;
}
