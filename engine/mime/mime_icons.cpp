/*
 * The fixed images of MIME messages (see mime_icons.h).
 */
#include "engine/mime/mime_icons.h"

namespace {
#include "engine/mime/mime_icon_images.inc"

struct iconEntry {
  const char* base64;
  const char* content_id;
  const char* subtype;
};

// Rows are indexed by mime_icon, so they must keep the enum's order: MIME_ICON_DOCLINK is 3 and
// picks the fourth row. An enum value added without a row would still compile and leave null
// pointers.
const iconEntry kIcons[MIME_ICON_COUNT] = {
    {kMimeNavBar, "<_a_capsulenavbar>", "jpeg"},  {kMimeTocIcon, "<_a_tocicon>", "gif"},
    {kMimeCollapse, "<_a_collapse>", "gif"},      {kMimeDocLink, "<_a_doclink>", "gif"},
    {kMimeViewLink, "<_a_viewlink>", "gif"},      {kMimeDbLink, "<_a_dblink>", "gif"},
    {kMimeAnchorLink, "<_an_anchorlink>", "gif"},
};

}  // namespace

// The enum's underlying type is int, so a cast can bring in values outside the table;
// MIME_ICON_COUNT itself also gives the empty text.
const char* MimeIconBase64(mime_icon icon) { return icon >= 0 && icon < MIME_ICON_COUNT ? kIcons[icon].base64 : ""; }
const char* MimeIconContentId(mime_icon icon) {
  return icon >= 0 && icon < MIME_ICON_COUNT ? kIcons[icon].content_id : "";
}
const char* MimeIconSubtype(mime_icon icon) {
  return icon >= 0 && icon < MIME_ICON_COUNT ? kIcons[icon].subtype : "gif";
}
