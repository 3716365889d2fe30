/*
 * The EPUB 3 export of a collection: the work state of one export, which
 * the document pass (epub_export.cpp) fills and the package writers
 * (epub_package.cpp: container, style sheet, title page, package document,
 * category pages, navigation document, NCX) read.
 *
 * The document pass writes "mimetype", the pages with their images and
 * attachments, the cover, the icons and the image resources first; the
 * package files follow, so that they list exactly what is in the archive.
 * "EPUB/toc.ncx" is the last entry.
 */
#pragma once

#include "engine/rtitem/scanners.h"
#include "engine/session/ombryzip.h"
#include "platform/global.h"
#include "qxplenimar/collection.h"

/* Work buffer in which each text file is composed, and the length above
 * which the composed text is written out as the next piece of its entry. */
#define QX_EPUB_WORK_SIZE 65406
#define QX_EPUB_FLUSH_LIMIT 32703
/* 32 hexadecimal digits and a NUL. */
#define QX_EPUB_UNID_SIZE 33
/* A page's label as gathered (platform character set, cut on a character
 * boundary); the writers cut it further for display. Room for more than the
 * 72 characters a contents line shows, each as a numeric reference. */
#define QX_EPUB_LABEL_SIZE 1024

/* Link-icon flags, in the renderer's order. */
#define QX_EPUB_ICON_DOCLINK 0
#define QX_EPUB_ICON_VIEWLINK 1
#define QX_EPUB_ICON_DBLINK 2
#define QX_EPUB_ICON_ANCHORLINK 3
#define QX_EPUB_ICONS 4

/* How documents are rendered (RenderWithForm=). */
#define QX_EPUB_RENDER_FORM 1      /* "Yes": the form with suffix "-EPUB" first */
#define QX_EPUB_RENDER_EXACT 2     /* "Exact": the form without suffix */
#define QX_EPUB_RENDER_NOFORM 0    /* "No": the document's own rich text */
#define QX_EPUB_RENDER_PATTERN 3   /* another value: kept as RenderFormPattern */

/* The options of one export, read once from the caller's property string.
 * Texts are private new[] copies (NULL when absent or empty), raw as given
 * (platform character set, unescaped): the writers escape them. */
struct epuboptions_info {
  int IncludeTOC;          /* navigation pages on (threshold already applied) */
  DWORD TOCPositionAfter;  /* document pages before the navigation group */
  WORD Expand;             /* levels listed, at least 1 */
  int Threadmap;           /* the table-of-contents icon is in the package */
  DWORD ReportInterval;    /* progress message every n documents; 0 none */
  int UseTheme;            /* themed category pages and navigation */
  int TitleMode;           /* how titles and categories are stored:
                              QX_XML_FROM_HTML or QX_XML_FROM_BYTES */
  int RenderWithForm;      /* QX_EPUB_RENDER_* */
  char* TitlePage;
  char* CoverImg;
  char* CoverImgRes;
  char* TOCTitle;          /* NULL: "Table of Contents" */
  char* Description;       /* dc:description= */
  char* Language;          /* dc:language= */
  char* Creator;           /* dc:creator= */
  char* Title;             /* dc:title= */
  char* BookProducedBy;
};

/* One document page that was written, in reading order. Only written pages
 * are listed; a note UNID gets one page however often it is in the
 * collection. */
struct epubpage_info {
  ombry_collection* Entry;  /* the entry it came from; a view-backed entry
                               gives one page per document row */
  char Unid[QX_EPUB_UNID_SIZE];  /* the page is "xhtml/<Unid>.xhtml" */
  const char* Label;  /* XML text ready to write (see CollectionXmlText),
                         at most QX_EPUB_LABEL_SIZE - 1 bytes: the entry's
                         Title, or for a view row its "Title", "Subject" or
                         "Document %d"; no "Link: " prefix, not yet cut.
                         Held by the export as long as the page (a page
                         per document: a fixed array each would be most of
                         the export's memory) */
  WORD IndentLevel;
  int Linked;  /* the entry has LinkedFrom: listed in the second pass */
};

/* A file written beside a page (an attachment), to be listed in the
 * manifest. */
struct epubfile_info {
  char* Name;  /* new[]: entry name, "EPUB/..." */
  epubfile_info* Next;
};

/* The work state of one export. */
struct epubexport_info {
  LSXLsiSession* Session;
  OmbryCollection* Collection;
  zipstorage* Zip;
  const char* Path;          /* the output file (the default made when none) */
  epuboptions_info Options;
  char* Work;                /* QX_EPUB_WORK_SIZE bytes, zeroed */

  /* Pages written, in reading order (new[] array of PageCount). */
  epubpage_info* Pages;
  DWORD PageCount;
  DWORD PageCapacity;
  int FrontPages;            /* "EPUB/xhtml/FrontPages.xhtml" written */
  int EndPages;              /* "EPUB/xhtml/EndPages.xhtml" written */
  int TitlePageWritten;      /* set by the writers */

  /* Images: nodes of this export (reserved 0, in_use 0, the entry name
   * "EPUB/images/...") and image resources (in_use 1, the resource name,
   * document = database slot). After the document pass the list holds
   * only images that are in the archive; an image resource is then stored
   * as "EPUB/xhtml/imageres/db<slot+1>/<name>". */
  _Image_Offset_Info* Images;
  epubfile_info* Attachments;

  /* Flags the renderer and the document pass set; each icon they name is
   * in the archive as "EPUB/icons/<name>". */
  DWORD LinkIcons[QX_EPUB_ICONS];
  LONG Collapse;

  /* Cover: "images/cover.jpg" (.png, .gif) when the cover image is in the
   * archive, else empty. */
  char Cover[32];

  /* dc:identifier's source: 32 digits (last document with a graphic, else
   * the first page's document). */
  char Uuid[QX_EPUB_UNID_SIZE];

  /* Set by the writers: the number of category pages written. */
  DWORD CategoryPages;
};

/* ---- epub_package.cpp ----
 * Each composes its text in state->Work and writes it to its entry
 * ("META-INF/container.xml", "EPUB/css/stylesheet.css",
 * "EPUB/xhtml/titlepage.xhtml", "EPUB/content.opf", "EPUB/xhtml/toc%d.xhtml",
 * "EPUB/xhtml/nav.xhtml", "EPUB/toc.ncx"). 0, or the status of the first
 * write that failed (ERR_IO for a failed zip write). */
STATUS EpubWriteContainer(epubexport_info* state);
STATUS EpubWriteStyleSheet(epubexport_info* state);
/* Only when TitlePage= is given (else 0, nothing written). */
STATUS EpubWriteTitlePage(epubexport_info* state);
STATUS EpubWritePackageDocument(epubexport_info* state);
/* Only with the contents on and categories. */
STATUS EpubWriteCategoryPages(epubexport_info* state);
/* The navigation document: always written (EPUB 3 needs one); in the spine
 * only while the contents are on. */
STATUS EpubWriteNavigation(epubexport_info* state);
STATUS EpubWriteNcx(epubexport_info* state);
/* container, style sheet, title page, package document, category pages,
 * navigation document, in this order; stops at the first failure. */
STATUS EpubWritePackageFiles(epubexport_info* state);
