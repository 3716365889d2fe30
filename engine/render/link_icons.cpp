/*
 * The five built-in link icons (xmldoclink.h): their GIF images as base64
 * text, their file names, the run's flags that say an icon was already
 * emitted, and the writing of an icon as a file. The images are made by
 * make_link_icons.py; their byte lengths are fixed because DataImages=
 * compares the length of their base64 text.
 */
#include <cstdio>
#include <cstring>

#include "engine/render/xmldoclink.h"
#include "engine/render/xmlimages.h"
#include "engine/session/attachments.h"
#include "qxplenimar/base64.h"
#include "platform/addin.h"

namespace {

const char* const kIconText[XML_LINK_ICON_COUNT] = {
#include "engine/render/link_icon_images.inc"
};

// Indexed by the same icon number as kIconText, so the two tables must keep one order: an entry
// moved in one alone would write an image under another icon's name.
const char* const kIconFile[XML_LINK_ICON_COUNT] = {"doclink.gif", "viewlink.gif", "dblink.gif", "textlink.gif",
                                                    "brokenlink.gif"};

/* Largest decoded icon, with room to spare. */
constexpr size_t kIconBytesMax = 1024;

// Null and empty text give false; the n > 0 test also keeps text[n - 1] from reading before the
// start.
bool endsWithSlash(const char* text) {
  const size_t n = text != nullptr ? strlen(text) : 0;
  return n > 0 && text[n - 1] == '/';
}

}  // namespace

const char* XMLLinkIconBase64(WORD icon) { return icon < XML_LINK_ICON_COUNT ? kIconText[icon] : nullptr; }

WORD XMLLinkIconBase64Length(WORD icon) {
  return icon < XML_LINK_ICON_COUNT ? (WORD)strlen(kIconText[icon]) : (WORD)0;
}

const char* XMLLinkIconFileName(WORD icon) { return icon < XML_LINK_ICON_COUNT ? kIconFile[icon] : nullptr; }

// Returns the flag's address, so a caller can both test and set it. The broken-link icon has its
// own field outside link_icon_flags, and an unknown icon gives null.
DWORD* XMLLinkIconFlag(xmlproperties_info* r, WORD icon) {
  if (r == nullptr) return nullptr;
  switch (icon) {
    case XML_LINK_ICON_DATABASE: return &r->link_icon_flags[0];
    case XML_LINK_ICON_VIEW: return &r->link_icon_flags[1];
    case XML_LINK_ICON_DOCUMENT: return &r->link_icon_flags[2];
    case XML_LINK_ICON_ANCHOR: return &r->link_icon_flags[3];
    case XML_LINK_ICON_BROKEN: return &r->broken_icon_written;
    default: return nullptr;
  }
}

STATUS WriteXMLLinkIconFile(xmlproperties_info* r, WORD icon, char* path, DWORD room) {
  // Emptied before any check, so an early error return leaves the caller an empty string.
  if (path != nullptr && room > 0) path[0] = '\0';
  if (r == nullptr || icon >= XML_LINK_ICON_COUNT) return ERR_BAD_ARGUMENT;
  const char* text = kIconText[icon];
  char bytes[kIconBytesMax];
  const int length = B64ToBinaryL(text, bytes, (unsigned)strlen(text));

  const char* images = r->image_directory != nullptr && r->image_directory[0] != '\0' ? r->image_directory : nullptr;
  char icons[XML_PATH_SIZE] = "";
  if (images != nullptr) {
    // Both "out" and "out/" give "out/icons". A path that does not fit is emptied, which rules the
    // subdirectory out in the steps below.
    const int n = snprintf(icons, sizeof icons, "%s%sicons", images, endsWithSlash(images) ? "" : "/");
    if (n < 0 || (size_t)n >= sizeof icons) icons[0] = '\0';
  }
  // The flag is set only on success, so a failed attempt is repeated at the next icon and a
  // successful one is not.
  if (!r->icons_directory_made && images != nullptr && icons[0] != '\0' && r->capsule == 0) {
    if (MakeDirectoryIfNecessary(icons)) r->icons_directory_made = 1;
  }
  // Falls back from the icons subdirectory to the image directory, then to the temporary
  // directory.
  const char* directory = r->icons_directory_made && icons[0] != '\0' ? icons
                          : images != nullptr                         ? images
                                                                      : XMLTemporaryDirectory(r);
  char file[XML_PATH_SIZE];
  const int n =
      snprintf(file, sizeof file, "%s%s%s", directory, endsWithSlash(directory) ? "" : "/", kIconFile[icon]);
  // snprintf returns the length it needed, so n equal to the buffer size already means a cut path,
  // as the NUL takes one byte.
  if (n < 0 || (size_t)n >= sizeof file) {
    AddInLogMessageText("%s: The path of the link icon %s in '%s' is too long; not written", NOERROR,
                        r->session != nullptr ? r->session->product_label : "", kIconFile[icon], directory);
    return ERR_TOO_BIG;
  }
  // Filled before the write, so the caller has the path even when the write returns an error.
  if (path != nullptr && room > 0) snprintf(path, room, "%s", file);
  if (debug_level != 0) AddInLogMessageText("DBG: Saving image to '%s'", NOERROR, file);
  return WriteXMLGraphicFile(r, file, bytes, (WORD)(length > 0 ? length : 0));
}
