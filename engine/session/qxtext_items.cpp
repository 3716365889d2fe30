/*
 * Item texts read into fixed rooms by whole characters (qxtext.h).
 */
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/qxtext.h"
#include "platform/nsfitem.h"

namespace qxtext {

WORD ItemTextWhole(NOTEHANDLE note, const char* name, char* out, WORD size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  // A character's worth more than the room, so that a character the
  // platform's cut would split is seen whole and left out.
  const size_t room = (size_t)size + 3 < 0xFFFF ? (size_t)size + 3 : 0xFFFF;
  std::vector<char> text(room);
  const WORD n = NSFItemGetText(note, name, text.data(), (WORD)room);
  const std::string whole = CStringForm(std::string_view(text.data(), n < room ? n : room - 1));
  const size_t kept = CutBytes(whole, size - 1u);
  memcpy(out, whole.data(), kept);
  out[kept] = '\0';
  return (WORD)kept;
}

}  // namespace qxtext
