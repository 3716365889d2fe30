/*
 * The fixed images that MIME messages and calendar exports cite by
 * Content-ID: the collection navigation bar and table-of-contents icon, the
 * section twisty, and the four link icons. Made by make_mime_icons.py.
 */
#pragma once

enum mime_icon : int {
  MIME_ICON_NAVBAR = 0,  /* progressive JPEG, 95 x 24 */
  MIME_ICON_TOC,         /* GIF, 16 x 16 */
  MIME_ICON_COLLAPSE,    /* GIF, 16 x 16 */
  MIME_ICON_DOCLINK,     /* GIF, 12 x 14 */
  MIME_ICON_VIEWLINK,
  MIME_ICON_DBLINK,
  MIME_ICON_ANCHORLINK,
  MIME_ICON_COUNT
};

/* The image's base64 text in one unbroken line. */
const char* MimeIconBase64(mime_icon icon);
/* Its Content-ID with the angle brackets ("<_a_doclink>", ...). */
const char* MimeIconContentId(mime_icon icon);
/* Its image subtype ("gif" or "jpeg"). */
const char* MimeIconSubtype(mime_icon icon);
