/*
 * Small rules the walker shares with the renderers: blank paragraph text,
 * the pairing of begin and end records, and the HTML font size of a point
 * size.
 */
#include "engine/render/xml_blocks.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxbytes::getU16;

using xmlblocks::isText;

namespace {

/* The font-effect record that comes before some text runs. */
const WORD kSigTextEffect2 = 0xFFE5;

}  // namespace

int OnlySpacesAndTabs(const char* text, WORD length) {
  for (WORD i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t') return 0;
  return 1;
}

int OnlySpacesAndTabsToEndOfParagraph(record_storage* node) {
  if (node == nullptr) return 1;
  if (node->signature == SIG_CDPABREFERENCE) node = node->next;
  for (; node != nullptr; node = node->next) {
    const WORD sig = node->signature;
    switch (sig) {
      case SIG_CDPABDEFINITION:
      case SIG_CDPABREFERENCE:
      case SIG_CDPARAGRAPH:
      case SIG_CDPABHIDE:
      case SIG_CDPABFORMULAREF:
        return 1;
      case SIG_CDTEXTEFFECT:
      case kSigTextEffect2:
      case SIG_CDCOLOR:
        continue;
      case SIG_CDBEGIN:
      case SIG_CDEND:
        if (node->data != nullptr && node->length >= CDBEGIN_SIZE &&
            isText(getU16(node->data, CDBEGIN_SIGNATURE)))
          continue;
        return 0;
      default:
        break;
    }
    if (!isText(sig)) return 0;
    if (node->data == nullptr || node->length <= CDTEXT_TEXT) continue;
    const DWORD n = node->length - CDTEXT_TEXT;
    if (!OnlySpacesAndTabs(node->data + CDTEXT_TEXT, (WORD)(n > 0xFFFF ? 0xFFFF : n))) return 0;
  }
  return 1;
}

WORD HTMLSizeFromPointSize(xmlproperties_info* r, BYTE pointSize) {
  static const WORD kDefaults[6] = {8, 10, 12, 14, 18, 24};
  for (WORD i = 0; i < 6; ++i) {
    const WORD limit = r != nullptr && r->font_sizes[i] != 0 ? r->font_sizes[i] : kDefaults[i];
    if (pointSize <= limit) return (WORD)(i + 1);
  }
  return 7;
}
