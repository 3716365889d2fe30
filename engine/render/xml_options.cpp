/*
 * The renderer's conversion properties: reading a run's options from the
 * output kind and the caller's property string into the record
 * (LSXLsiSession::PreprocessXMLProperties), readying a record for another
 * run (ResetXMLProperties) and freeing what it owns (CleanupXMLProperties),
 * with the directory-to-URL rule of the URL options.
 *
 * The options are read in a fixed order: later ones depend on earlier ones
 * (flush size on the encoders, directories on the base path). Plain text
 * reads only the general and output options.
 */
#include <unistd.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/render/xmlimages.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlproperties.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/osenv.h"

namespace {

const char kTag[] = "xmlopts";

// Matches a beginning of any length: "HTML 4.01 Strict" begins with "HTML 4.01", whatever the
// letter case.
bool beginsNoCase(const char* text, const char* word) { return strncasecmp(text, word, strlen(word)) == 0; }
bool equalsNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

/* The option reader of one PreprocessXMLProperties call. */
struct reader {
  LSXLsiSession* session;
  xmlproperties_info* r;
  // Every read goes through this one reader into the shared value buffer. A text that is needed
  // after the next read must therefore be copied or used up first.
  PropertyTextReader& props;
  char* value;  /* the session's second message buffer: the value of each text read */

  /* Text reader: 1 and the value in `value` when present. */
  bool text(PropertyName name) { return props.Extract(name, value) != 0; }
  // False for an absent option as well as for an empty one; callers for which an empty value has a
  // meaning use text instead.
  bool nonEmpty(PropertyName name) { return text(name) && value[0] != '\0'; }
  BOOL yesNo(PropertyName name, BOOL current) { return props.ExtractBOOL(name, value, current); }
  DWORD bit(PropertyName name, DWORD bits, DWORD current) {
    return props.ExtractDWFlagsBOOL(name, value, bits, current);
  }
  DWORD word(PropertyName name, DWORD bits, DWORD current, const char* on, const char* off) {
    return props.ExtractDWFlags(name, value, bits, current, on, off);
  }
  /* A pool text owned by the record; the previous one is freed. */
  void poolText(char** slot, PropertyName name) {
    if (*slot != nullptr) OmbryDeallocatePtr(session, *slot);
    *slot = props.AllocatePtrExtract(session, __LINE__, kTag, name);
  }
  void store(char** slot, const char* text) {
    // The old block is freed before the new text is copied, so text must not point into the slot's
    // present content.
    if (*slot != nullptr) OmbryDeallocatePtr(session, *slot);
    *slot = OmbryAllocatePtrAndCopy(session, __LINE__, kTag, text, 0);
  }
};

// Takes off one character at most: "dir//" with "/" becomes "dir/".
void dropTrailing(char* text, const char* which) {
  size_t n = strlen(text);
  if (n > 0 && strchr(which, text[n - 1]) != nullptr) text[n - 1] = '\0';
}

/* ---- the general, output and encoding options ---- */

void readGeneralOptions(reader& in, int mimePartMode, LONG toFile, const char* outputFile) {
  // Sets the presets first and then reads the options on top of them. It handles everything that
  // plain text needs as well, since PreprocessXMLProperties stops after it in that mode.
  xmlproperties_info* r = in.r;
  const bool mime = mimePartMode != 0;
  const bool file = toFile != 0;

  // Image and attachment handling by mode.
  if (file && mime) {
    r->image_handling = 1;
    r->attachment_handling = outputFile != nullptr && strstr(outputFile, ".mht") != nullptr ? 2 : 1;
  } else if (!file) {
    r->image_handling = 1;
    r->attachment_handling = 1;
  } else {
    r->image_handling = 2;
    r->attachment_handling = 2;
    // An assignment, not an added bit: the other flags_g bits are cleared here. The naming bits
    // are set later, in readFileNaming.
    r->flags_g = XMLG_RESOURCES_TO_DISK;
  }
  // Every mode starts from 8 here. A MIME file whose name contains .eml or .mbox gets 4, and
  // AttachmentHandling= can replace either value later in markup modes.
  r->attachment_handling = 8;
  if (mime) {
    if (file) {
      if (outputFile != nullptr && (strstr(outputFile, ".eml") != nullptr || strstr(outputFile, ".mbox") != nullptr))
        r->attachment_handling = 4;
    } else {
      r->flags_a |= XMLA_FRAGMENT;
      r->flags_b |= XMLB_STYLES_INLINE;
      r->attachment_handling = 8;
    }
    r->flags_a |= XMLA_TRANSLATION;
  }

  // Presets of every mode.
  r->flags_a &= ~(DWORD)XMLA_STANDARD_FONT_TAGS;
  // The flags set or cleared here are the defaults: the option calls further down pass the current
  // flags along, so a preset has to be in place before its option is read.
  r->flags_b &= ~(DWORD)XMLB_DOCLINKS_RELATIVE;
  r->flags_d &= ~(DWORD)0x1000;
  r->tab_width = 3;
  r->force_font_size = 1;
  r->force_font_face = 1;
  r->flags_a |= XMLA_PRESERVE_SPACES | XMLA_CSS_BORDERS | XMLA_FRAGMENT | XMLA_FORCE_PARAGRAPHS | XMLA_WAI;
  r->flags_b |= XMLB_STYLES_INLINE | XMLB_RESPECT_HIDDEN;
  r->flags_c |= 0x8;
  r->flags_d |= 0x200;

  r->flags_d = in.bit("LogImprovements=", XMLD_LOG_IMPROVEMENTS, r->flags_d);
  r->flags_e |= 0x20 | 0x40 | XMLE_SEE_ATTACHED | 0x4000;
  r->flags_f &= ~(DWORD)0x200;
  // Compares four letters with their case, so a name that starts with "HTTP" sets the bit and one
  // that starts with "http" does not.
  if (in.text("ProcName=") && strncmp(in.value, "HTTP", 4) == 0) r->flags_e |= 0x8000;
  r->nbsp = "&nbsp;";

  r->flags_a = in.word("Generation=", XMLA_FRAGMENT, r->flags_a, "Fragment", nullptr);
  // The presets have already set the fragment flag, so the flag cannot tell whether the caller
  // asked for a fragment. bare_fragment records exactly that.
  r->bare_fragment = in.text("Generation=") && equalsNoCase(in.value, "Fragment");
  // A fragment forces inline styles at this point, but MoveStylesInline= is read later and starts
  // from this setting.
  if (r->flags_a & XMLA_FRAGMENT) r->flags_b |= XMLB_STYLES_INLINE;
  r->flags_a = in.bit("Translation=", XMLA_TRANSLATION, r->flags_a);
  r->flags_a = in.bit("MakeURLHotspots=", XMLA_URL_HOTSPOTS, r->flags_a);

  // The special output: the first that applies.
  if (in.yesNo("FormulaLanguage=", 0)) {
    // The first option that says yes wins, in the order formula, CSV, JSON, ICS. With one of them
    // chosen, ContentTransferEncoding= is not read at all.
    r->encoder_bits |= XMLENC_FORMULA;
    r->special_output = 1;
  } else if (in.yesNo("CSV=", 0)) {
    r->encoder_bits |= XMLENC_CSV;
    r->special_output = 1;
    if (in.yesNo("CSVFieldSizeLimit=", 1)) r->encoder_bits |= XMLENC_CSV_LIMIT;
  } else if (in.yesNo("JSON=", 0)) {
    r->encoder_bits |= XMLENC_JSON;
    r->special_output = 1;
  } else if (in.yesNo("ICS=", 0)) {
    r->encoder_bits |= XMLENC_ICS;
    // Clears the bits of the other special outputs, which may still be in the record, so that ICS
    // stands alone.
    r->encoder_bits &= ~(DWORD)(XMLENC_CSV | XMLENC_JSON | XMLENC_FORMULA);
    r->special_output = 1;
    if (!in.yesNo("ICSImages=", 1)) r->encoder_bits |= XMLENC_ICS_NO_IMAGES;
  } else {
    r->encoder_bits = in.word("ContentTransferEncoding=", XMLENC_QP, r->encoder_bits, "quoted-printable", nullptr);
    r->encoder_bits = in.word("ContentTransferEncoding=", XMLENC_BASE64, r->encoder_bits, "base64", nullptr);
  }

  static const char kEmpty[] = "";
  const bool braces = in.text("UseCurlyBracesInline=") && equalsNoCase(in.value, "YES");
  // Both pointers refer to constant text and are never null after this step; they must not be
  // freed.
  r->brace_open = braces ? "{" : kEmpty;
  r->brace_close = braces ? "}" : kEmpty;

  const bool transfer = (r->encoder_bits & (XMLENC_QP | XMLENC_BASE64)) != 0;
  if (in.text("MaxLineLength=")) {
    if (equalsNoCase(in.value, "zero")) {
      // The word "zero" is the way to ask for no limit. A number below 20, which includes a plain
      // 0 and text that is no number, gives 72, and one above 65535 is held at that value.
      r->line_length = 0;
    } else {
      long n = atol(in.value);
      r->line_length = n > 19 ? (WORD)(n > 65535 ? 65535 : n) : 72;
    }
  } else if (mime) {
    r->line_length = transfer ? 72 : 512;
  } else {
    r->line_length = 0;
  }
  // An encoded line is at most 76 bytes (RFC 2045). Quoted-printable keeps
  // the text readable, so a longer length asked for wraps the text itself
  // before it is encoded; base64 lines are only ever the encoding's.
  r->markup_line_length = 0;
  if (transfer && r->line_length > 76) {
    // Quoted-printable with MaxLineLength=200 gives a markup length of 200 and an encoded length
    // of 76. With base64 the markup length stays 0 and the encoded length is 76.
    if (r->encoder_bits & XMLENC_QP) r->markup_line_length = r->line_length;
    r->line_length = 76;
  }

  // An encoded run and plain text start a new line at each paragraph in any case;
  // NewlineOnParagraph= is asked for only in unencoded markup.
  if (transfer) {
    r->newline_on_paragraph = 1;
  } else if (r->markup_mode != XML_MODE_TEXT) {
    r->newline_on_paragraph = in.yesNo("NewlineOnParagraph=", 0);
  } else {
    r->newline_on_paragraph = 1;
  }

  // CharsetNum= goes before Charset=. A number of 0, or text that is no number, falls back to 32,
  // the same value that CSIDFromString receives as its default.
  r->charset = 32;
  if (in.text("CharsetNum=")) {
    const int n = atoi(in.value);
    r->charset = n != 0 ? (WORD)n : 32;
  } else if (in.text("Charset=")) {
    r->charset = CSIDFromString(in.value, 32);
  }

  r->flags_a = in.bit("ForceParagraphs=", XMLA_FORCE_PARAGRAPHS, r->flags_a);
  // Read after the line length because it changes it: asking for newlines turns an unlimited
  // length into 72, while "No" sets both lengths to 0, whatever was decided above.
  if (in.text("AddNewlines=")) {
    if (equalsNoCase(in.value, "Yes") || equalsNoCase(in.value, "NL")) {
      r->flags_a |= XMLA_NEWLINES_NL;
      if (r->line_length == 0) r->line_length = 72;
    } else if (equalsNoCase(in.value, "CRLF")) {
      r->flags_a |= XMLA_NEWLINES_CRLF;
      if (r->line_length == 0) r->line_length = 72;
    } else if (equalsNoCase(in.value, "No")) {
      r->line_length = 0;
      r->markup_line_length = 0;
      r->flags_a &= ~(DWORD)(XMLA_NEWLINES_NL | XMLA_NEWLINES_CRLF);
    }
  }

  const bool jsonOrFormula = (r->encoder_bits & (XMLENC_JSON | XMLENC_FORMULA)) != 0;
  const bool csv = (r->encoder_bits & XMLENC_CSV) != 0;
  // Plain text gets its flush size here, while the markup modes get theirs at the end of the
  // function unless OutputToEvent= has chosen one.
  if (r->markup_mode == XML_MODE_TEXT) {
    r->flush_size = mime ? 8192 : jsonOrFormula ? 16351 : csv ? 32667 : 64894;
  }
  const bool toEvent = in.text("OutputToEvent=");
  if (toEvent) {
    if (equalsNoCase(in.value, "Yes")) {
      r->flush_size = 8192;
      r->flags_a |= XMLA_OUTPUT_TO_EVENT;
    } else if (equalsNoCase(in.value, "No")) {
      r->flush_size = 0;
    } else {
      // A number is fitted to the output: 50 becomes 80, 1000 stays, and 100000 becomes 64382.
      // Formula and JSON output take 16351 for anything outside 1 to 79, and CSV with the field
      // limit goes no higher than 32667.
      const long n = atol(in.value);
      DWORD size;
      if (n >= 1 && n <= 79) {
        size = 80;
      } else if (jsonOrFormula) {
        size = 16351;
      } else if (csv && (r->encoder_bits & XMLENC_CSV_LIMIT) && n > 32667) {
        size = 32667;
      } else if (n > 64382) {
        size = 64382;
      } else {
        size = n > 0 ? (DWORD)n : 0;
      }
      r->flush_size = size;
      r->flags_a |= XMLA_OUTPUT_TO_EVENT;
    }
    r->flags_c = in.bit("OutputAllToEvent=", XMLC_OUTPUT_ALL_TO_EVENT, r->flags_c);
  }
  // A size of 0 that came from OutputToEvent= is kept; only a size that nothing has set gets a
  // default.
  if (r->flush_size == 0 && !toEvent) r->flush_size = jsonOrFormula ? 16351 : csv ? 32667 : mime ? 8192 : 16351;
}

/* ---- the options of files, links, images and attachments, and markup ---- */

void readBasePath(reader& in, const char* outputFile) {
  xmlproperties_info* r = in.r;
  r->base_path[0] = '\0';
  if (in.text("BasePathname=")) {
    // The text and its NUL must fit. One that is too long is logged and the directory of the
    // output file is tried instead, whereas an empty value is taken as it stands and gives an
    // empty base path.
    if (strlen(in.value) < sizeof r->base_path) {
      strcpy(r->base_path, in.value);
      return;
    }
    AddInLogMessageText("%s: BasePathname= of %lu bytes is longer than a path may be; not taken", NOERROR,
                        ProductLabel(in.session), (unsigned long)strlen(in.value));
  }
  if (outputFile == nullptr) return;
  const char* slash = strrchr(outputFile, '/');
  // A bare file name lies in the current directory: no base path.
  if (slash == nullptr) return;
  // The length leaves out the slash itself: "/out/page.html" gives "/out", and a file directly
  // under the root gives an empty path.
  const size_t n = (size_t)(slash - outputFile);
  if (n >= sizeof r->base_path) {
    AddInLogMessageText("%s: The directory of the output file is longer than a path may be; no base path", NOERROR,
                        ProductLabel(in.session));
    return;
  }
  memcpy(r->base_path, outputFile, n);
  r->base_path[n] = '\0';
}

/* The value of a URL option in URL form into out (4096 bytes); false when
 * it would not fit (logged). */
bool urlized(reader& in, const char* name, char* out) {
  // Works on a copy, so the option's own text in value stays as it was read. The out buffer must
  // have room for a full property value, and after a failure it is empty, so callers can go on
  // with it without testing the result.
  strcpy(out, in.value);
  char scratch[QX_PROPERTY_VALUE_MAX + 1];
  if (URLizePath(out, scratch, QX_PROPERTY_VALUE_MAX + 1)) return true;
  AddInLogMessageText("%s: %s does not fit as a URL; left out", NOERROR, ProductLabel(in.session), name);
  out[0] = '\0';
  return false;
}

void readFileNaming(reader& in) {
  xmlproperties_info* r = in.r;
  // The three common options come before the separate ones for images and attachments: if one of
  // them is present, the separate ones are not read. Among the three, the first present in the
  // order MD5, folder, prefix decides.
  const bool present = in.text("MD5AsName=") || in.text("UNIDAsFolder=") || in.text("UNIDAsPrefix=");
  if (present) {
    if (in.text("MD5AsName=")) {
      if (equalsNoCase(in.value, "Yes")) {
        // In flags_f, 0x4 names images by MD5 and 0x8 attachments. In flags_g, 0x1 and 0x100 are
        // folder and prefix for images, 0x800 and 0x1000 the same for attachments. Choosing one
        // scheme clears the bits of the others, so that they do not mix.
        r->flags_f |= 0x4 | 0x8;
        r->flags_g &= ~(DWORD)(0x1 | 0x100 | 0x800 | 0x1000);
      } else if (equalsNoCase(in.value, "No")) {
        r->flags_f &= ~(DWORD)(0x4 | 0x8);
      }
    } else if (in.text("UNIDAsFolder=")) {
      if (equalsNoCase(in.value, "Yes")) {
        r->flags_g = (r->flags_g | 0x1 | 0x800) & ~(DWORD)(0x100 | 0x1000);
      } else if (equalsNoCase(in.value, "No")) {
        r->flags_g &= ~(DWORD)(0x1 | 0x800);
      }
    } else {
      // Read once more because the value buffer is shared and the two tests before it have used it
      // since.
      in.text("UNIDAsPrefix=");
      if (equalsNoCase(in.value, "Yes")) {
        r->flags_g = (r->flags_g | 0x100 | 0x1000) & ~(DWORD)(0x1 | 0x800);
      } else if (equalsNoCase(in.value, "No")) {
        r->flags_g &= ~(DWORD)(0x100 | 0x1000);
      }
    }
    return;
  }
  r->flags_f = in.bit("ImageMD5AsName=", 0x4, r->flags_f);
  // MD5 names exclude both UNID forms, and the folder excludes the prefix. An option lower in this
  // order is not even read once a higher one applies; the attachment part below follows the same
  // order.
  if (r->flags_f & 0x4) {
    r->flags_g &= ~(DWORD)(0x100 | 0x1);
  } else {
    r->flags_g = in.bit("ImageUNIDAsFolder=", 0x1, r->flags_g);
    if (r->flags_g & 0x1) {
      r->flags_g &= ~(DWORD)0x100;
    } else {
      r->flags_g = in.bit("ImageUNIDAsPrefix=", 0x100, r->flags_g);
      if (r->flags_g & 0x100) r->flags_g &= ~(DWORD)0x1;
    }
  }
  r->flags_f = in.bit("AttachmentMD5AsName=", 0x8, r->flags_f);
  if (r->flags_f & 0x8) {
    r->flags_g &= ~(DWORD)(0x800 | 0x1000);
  } else {
    r->flags_g = in.bit("AttachmentUNIDAsFolder=", 0x800, r->flags_g);
    if (r->flags_g & 0x800) {
      r->flags_g &= ~(DWORD)0x1000;
    } else {
      r->flags_g = in.bit("AttachmentUNIDAsPrefix=", 0x1000, r->flags_g);
      if (r->flags_g & 0x1000) r->flags_g &= ~(DWORD)0x800;
    }
  }
}

/* From SeeAttachedMsg= through URLEncodeFilenames=. */
void readFileOptions(reader& in, int mimePartMode, LONG toFile, const char* outputFile, char* defaultUrl) {
  // The steps depend on each other: the handling modes decide which directories are read,
  // local_symbols comes from readMarkupOptions, and the URL in defaultUrl is the fallback for the
  // later URL options and for readLinkOptions.
  xmlproperties_info* r = in.r;
  LSXLsiSession* session = in.session;
  const bool mime = mimePartMode != 0;
  const bool file = toFile != 0;

  if (r->flags_e & XMLE_SEE_ATTACHED) in.poolText(&r->see_attached, "SeeAttachedMsg=");

  if (in.text("AttachmentHandling=")) {
    // Raised to capitals in place, so that the plain strstr calls below ignore case. The first
    // word found in their order counts, and a text with none of them gives 1.
    for (char* p = in.value; *p != '\0'; ++p) *p = (char)toupper((unsigned char)*p);
    const char* v = in.value;
    r->attachment_handling = strstr(v, "IGNORE") ? 0 : strstr(v, "DISK") ? 2 : strstr(v, "NAME") ? 4
                             : strstr(v, "REF")  ? 8 : 1;
  }
  if (in.text("ImageHandling=")) {
    const char* v = in.value;
    r->image_handling = stristr(v, "IGNORE") ? 0 : stristr(v, "DISK") ? 2 : stristr(v, "RESOURCE") ? 4 : 1;
    if (r->image_handling == 2 || r->image_handling == 4) {
      // "No" is passed as the word that sets the bit, so 0x4 set means that existing images are
      // not overwritten.
      r->flags_g = in.word("ImageOverwrite=", 0x4, r->flags_g, "No", "Yes");
      r->flags_g = in.bit("ImageUseName=", 0x2, r->flags_g);
      r->flags_g = in.bit("ImageResourceToDisk=", XMLG_RESOURCES_TO_DISK, r->flags_g);
    }
  }
  // Naming schemes matter only where something is written out: attachments to disk, or images to
  // disk or into a database.
  if (r->attachment_handling == 2 || r->image_handling == 2 || r->image_handling == 4) readFileNaming(in);

  if (in.nonEmpty("DataImages=")) {
    if (equalsNoCase(in.value, "Yes")) {
      r->data_images = 8192;
    } else if (beginsNoCase(in.value, "Max")) {
      r->data_images = 0xFFFFFFFFu;
    } else if (!equalsNoCase(in.value, "No")) {
      // Numbers below 256 are raised to it, and so is text that is no number. "No" and an empty
      // value leave the present limit alone.
      DWORD n = (DWORD)atol(in.value);
      r->data_images = n < 256 ? 256 : n;
    }
  }

  if (r->local_symbols || r->image_handling == 2) {
    const bool given = in.nonEmpty("LocalDominoSymbols=");
    if (!r->local_symbols && !given && !file && !mime) r->local_symbols = 1;
    if (in.nonEmpty("ImageDirectory=")) {
      dropTrailing(in.value, "\\");
    } else {
      // The value buffer doubles as working space: it holds the option's directory or the base
      // path, and it is stored only if it is not empty.
      strcpy(in.value, r->base_path);
    }
    if (in.value[0] != '\0') in.store(&r->image_directory, in.value);
  }

  if (in.text("CollectionPrefix=")) in.store(&r->collection_prefix, in.value);

  if (in.text("Extension=")) {
    if (in.value[0] != '\0') {
      snprintf(r->link_extension, sizeof r->link_extension, "%.63s", in.value);
    } else {
      // An empty option is kept as the word "none", so that it differs from an absent one, which
      // takes the usual extension.
      strcpy(r->link_extension, "none");
    }
  } else {
    strcpy(r->link_extension, (r->flags_e & XMLE_PAGE_LINKS) ? ".xhtml" : ".html");
  }

  r->capsule = 0;
  if (!(r->flags_e & XMLE_PAGE_LINKS) && in.text("Capsule=") && !equalsNoCase(in.value, "No")) {
    // "yes" gives 1, and numbers above 2 give 2. A negative number also ends at 2, since it turns
    // into a very large one when made unsigned.
    const DWORD level = equalsNoCase(in.value, "yes") ? 1 : (DWORD)atoi(in.value);
    r->capsule = (WORD)(level > 2 ? 2 : level);
  }

  if (r->image_handling == 4) {
    char server[XML_PATH_SIZE] = "";
    // The server is copied into its own array, because reading the path next overwrites the shared
    // value buffer.
    if (in.text("ImageServer=")) snprintf(server, sizeof server, "%s", in.value);
    if (!in.text("ImageFilePath=")) in.value[0] = '\0';
    if (in.value[0] != '\0') {
      char path[QX_PROPERTY_VALUE_MAX + 1];
      strcpy(path, in.value);
      if (OpenDB(session, server, path, &r->image_db) != NOERROR) {
        // A database that does not open leaves a null handle and an error in the session's status;
        // reading the options goes on.
        r->image_db = NULLHANDLE;
        session->status = ENGERR_GENERAL;
      }
    } else {
      // Image resources are wanted but no path was given, so the flag asks for the run's own
      // database.
      r->flags_a |= XMLA_OWN_IMAGE_DB;
    }
  }

  if (in.text("DefaultSubdirectory=")) {
    dropTrailing(in.value, "\\/");
  } else {
    in.value[0] = '\0';
    // Without the option the folder is named after the output file: "/out/page.html" gives "page"
    // and "/out/page" gives "page_files". With UNID folders for images, or without a file, it
    // stays empty.
    if (!(r->flags_g & 0x1) && outputFile != nullptr && file) {
      const char* base = outputFile;
      const char* back = strrchr(base, '\\');
      if (back != nullptr) base = back + 1;
      const char* slash = strrchr(base, '/');
      if (slash != nullptr) base = slash + 1;
      // A name without a '.' would make the folder the output file's own
      // name: the page and its images cannot both be there.
      static constexpr char kOwnFolder[] = "_files";
      const bool whole = base[strcspn(base, ".")] == '\0';
      // Keeps 6 bytes free for "_files" when that is to be added, so the strcat below stays inside
      // the value buffer.
      const size_t room = whole ? QX_PROPERTY_VALUE_MAX - (sizeof kOwnFolder - 1) : QX_PROPERTY_VALUE_MAX;
      size_t n = strcspn(base, ".");
      if (n > room) n = room;
      memcpy(in.value, base, n);
      in.value[n] = '\0';
      if (whole && n != 0) strcat(in.value, kOwnFolder);
    }
  }
  if (r->default_subdirectory != nullptr) OmbryDeallocatePtr(session, r->default_subdirectory);
  r->default_subdirectory = in.value[0] != '\0' ? OmbryAllocatePtrAndCopy(session, __LINE__, kTag, in.value, 0)
                                                : nullptr;

  defaultUrl[0] = '\0';
  // Read before the image, attachment and link URLs, each of which falls back to it. If it does
  // not fit, it stays empty and so does the fallback.
  if (in.text("DefaultURLDirectory=")) urlized(in, "DefaultURLDirectory=", defaultUrl);

  char url[QX_PROPERTY_VALUE_MAX + 1];
  url[0] = '\0';
  if (in.nonEmpty("ImageURLDirectory=")) {
    urlized(in, "ImageURLDirectory=", url);
  } else {
    strcpy(url, defaultUrl);
  }
  in.store(&r->image_url, url);

  if (r->resource_db_path != nullptr) OmbryDeallocatePtr(session, r->resource_db_path);
  r->resource_db_path = nullptr;
  if (in.nonEmpty("DBResource=")) {
    dropTrailing(in.value, "\\/");
    // Backslashes become slashes byte by byte here, unlike in URLizePath, which goes by whole
    // characters.
    for (char* p = in.value; *p != '\0'; ++p)
      if (*p == '\\') *p = '/';
    r->resource_db_path = OmbryAllocatePtrAndCopy(session, __LINE__, kTag, in.value, 0);
  }

  auto optionalUrl = [&](char** slot, PropertyName name, bool emptyCounts) {
    // Three results are possible: a null slot for an empty URL, an empty stored text for "*NONE*",
    // and the URL itself. Code that uses a slot must keep null and empty apart.
    if (*slot != nullptr) OmbryDeallocatePtr(session, *slot);
    *slot = nullptr;
    // With emptyCounts, an option that is present but empty suppresses the default URL and leaves
    // the slot null. Without it, the empty option is treated as absent and the default is used.
    if (emptyCounts ? in.text(name) : in.nonEmpty(name)) {
      urlized(in, name.text, url);
    } else {
      strcpy(url, defaultUrl);
    }
    if (url[0] == '\0') return;
    *slot = OmbryAllocatePtrAndCopy(session, __LINE__, kTag, strcmp(url, "*NONE*") == 0 ? "" : url, 0);
  };
  optionalUrl(&r->inplace_image_url, "InPlaceImageURLDirectory=", false);

  if (r->attachment_handling == 2) {
    if (in.nonEmpty("AttachmentDirectory=")) {
      dropTrailing(in.value, "\\");
    } else {
      // Without its own option the attachment directory is the base path. Unlike the image
      // directory, it is stored even when it is empty.
      strcpy(in.value, r->base_path);
    }
    in.store(&r->attachment_directory, in.value);
  }
  optionalUrl(&r->attachment_url, "AttachmentURLDirectory=", true);
  optionalUrl(&r->inplace_attachment_url, "InPlaceAttachmentURLDirectory=", true);
  r->flags_b = in.bit("URLEncodeFilenames=", XMLB_URL_ENCODE_NAMES, r->flags_b);
}

void readLinkOptions(reader& in, int mimePartMode, LONG toFile, const char* defaultUrl) {
  xmlproperties_info* r = in.r;
  char url[QX_PROPERTY_VALUE_MAX + 1];
  // An empty option asks for relative links and a filled one turns them off. Without the option,
  // MIME output to a file is relative, other MIME output starts links with the notes scheme, and
  // the rest use the default URL.
  if (in.text("LinkURLDirectory=")) {
    if (in.value[0] != '\0') {
      urlized(in, "LinkURLDirectory=", url);
      r->flags_b &= ~(DWORD)XMLB_DOCLINKS_RELATIVE;
    } else {
      url[0] = '\0';
      r->flags_b |= XMLB_DOCLINKS_RELATIVE;
    }
  } else if (mimePartMode != 0 && toFile != 0) {
    url[0] = '\0';
    r->flags_b |= XMLB_DOCLINKS_RELATIVE;
  } else if (mimePartMode != 0) {
    strcpy(url, "notes://");
  } else {
    strcpy(url, defaultUrl);
  }
  in.store(&r->link_url_directory, url);

  r->attachment_text_in_link = in.yesNo("AttachmentTextInLink=", 1);
  // The default for the image is the opposite of the text setting, so a link is not left without
  // content: text on means no image, and AttachmentTextInLink=No brings the image in unless
  // AttachmentImageInLink= says otherwise.
  r->attachment_no_image_in_link = !in.yesNo("AttachmentImageInLink=", !r->attachment_text_in_link);
  if (r->link_url_directory != nullptr) r->flags_b = in.bit("DoclinksRelative=", XMLB_DOCLINKS_RELATIVE, r->flags_b);
  in.poolText(&r->attachment_graphic, "AttachmentGraphic=");
}

/* Copies the whole characters of a face name (LMBCS) that fit in most
 * bytes and before the NUL of size bytes. */
template <size_t size>
void copyFace(char (&destination)[size], const char* text, size_t most = size - 1) {
  // The cut falls between characters, so a multi-byte character that would cross the limit is
  // dropped whole. The room for the NUL is kept even if the caller asks for more bytes.
  const size_t n = qxtext::CutBytes(text, most < size - 1 ? most : size - 1);
  memcpy(destination, text, n);
  destination[n] = '\0';
}

/* The bytes of a face name a notes.ini value gives (UTF-8, up to its first
 * '|'), kept in the platform's set: at most 32. */
constexpr size_t kStaticFaceMax = 32;

// Fills two tables that are read in pairs: itemFont replaces the font named in initial_fonts[i] by
// substitute_fonts[i]. The defaults go in first, then the notes.ini settings, then the caller's
// options.
void readFaceTables(reader& in) {
  xmlproperties_info* r = in.r;
  static const char* const kInitial[5] = {"Default Sans Serif", "Default Serif", "Default Monospace",
                                          "Default MultiLingual", "Default User Interface"};
  static const char* const kFamily[6] = {"sans-serif", "serif", "monospace", "sans-serif", "sans-serif",
                                         "sans-serif"};
  static const char* const kKeys[4] = {"StaticFont1", "StaticFont0", "StaticFont4", "StaticFont2"};
  for (int i = 0; i < 6; ++i) {
    if (i < 5) copyFace(r->initial_fonts[i], kInitial[i]);
    char face[65] = "";
    if (i < 4 && OSGetEnvironmentString(kKeys[i], face, sizeof face) && face[0] != '\0') {
      std::string name = qxtext::CStringForm(qxtext::SettingToLmbcs(face, sizeof face - 1));
      // Keeps the part before the first '|', at most 32 bytes and without splitting a character.
      // "Arial|x" under StaticFont1 gives "Arial,sans-serif".
      name.resize(qxtext::CutBytes(name, std::min(qxtext::FindAscii(name, '|'), kStaticFaceMax)));
      snprintf(r->substitute_fonts[i], sizeof r->substitute_fonts[i], "%s,%s", name.c_str(), kFamily[i]);
    } else {
      copyFace(r->substitute_fonts[i], kFamily[i]);
    }
  }
  static constexpr PropertyName kInitialNames[5] = {"InitialFont1=", "InitialFont2=", "InitialFont3=",
                                                    "InitialFont4=", "InitialFont5="};
  static constexpr PropertyName kSubstituteNames[5] = {"SubstituteFont1=", "SubstituteFont2=", "SubstituteFont3=",
                                                       "SubstituteFont4=", "SubstituteFont5="};
  for (int i = 0; i < 5; ++i) {
    // An option that is present but empty is copied as well; an empty initial font ends the search
    // in itemFont at that slot.
    if (in.text(kInitialNames[i])) copyFace(r->initial_fonts[i], in.value, 31);
    if (in.text(kSubstituteNames[i])) copyFace(r->substitute_fonts[i], in.value, 31);
  }
  // Slot 5 has no initial font beside it: itemFont takes it for the symbol fonts that are to be
  // replaced.
  if (in.text("SymbolFont=")) copyFace(r->substitute_fonts[5], in.value, 31);
}

void readMarkupOptions(reader& in, int mimePartMode, LONG toFile, const char* outputFile) {
  xmlproperties_info* r = in.r;
  // The base path comes first because the image and attachment directories fall back to it in
  // readFileOptions.
  readBasePath(in, outputFile);

  r->flags_b = in.bit("HideFullPercent=", 0x8, r->flags_b);
  r->flags_a = in.bit("PreserveSpaces=", XMLA_PRESERVE_SPACES, r->flags_a);
  r->flags_a = in.bit("WAICompliant=", XMLA_WAI, r->flags_a);
  r->flags_b = in.bit("MoveStylesInline=", XMLB_STYLES_INLINE, r->flags_b);
  r->flags_f |= 0x2000;
  r->flags_f = in.bit("ExpandAll=", 0x1000, r->flags_f);
  r->flags_f = in.bit("WrapMailFields=", XMLF_WRAP_MAIL_FIELDS, r->flags_f);
  r->flags_f = in.bit("TextButtons=", 0x8000, r->flags_f);

  if (in.text("UseJavaScript=") &&
      (equalsNoCase(in.value, "Yes") || equalsNoCase(in.value, "No") || equalsNoCase(in.value, "Pseudo"))) {
    // A valid UseJavaScript= sets the section, caption and tab switches together, and their own
    // options are then not read. Any other value counts as absent and leads to the separate
    // options.
    if (equalsNoCase(in.value, "No")) {
      r->flags_b &= ~(DWORD)(0x200 | XMLB_TABBED_TABLES_CSS);
      r->flags_e &= ~(DWORD)0x1;
      r->flags_f &= ~(DWORD)0x800;
    } else {
      r->flags_b |= 0x200 | XMLB_TABBED_TABLES_CSS;
      r->flags_e |= 0x1;
      if (equalsNoCase(in.value, "Pseudo")) {
        r->flags_f |= 0x800;
      } else {
        r->flags_f &= ~(DWORD)0x800;
      }
    }
  } else {
    r->flags_b = in.bit("SectionsInCSS=", 0x200, r->flags_b);
    r->flags_e = in.bit("CaptionTablesInCSS=", 0x1, r->flags_e);
    r->flags_b = in.bit("TabbedTablesInCSS=", XMLB_TABBED_TABLES_CSS, r->flags_b);
    if (in.text("PseudoJavaScript=")) {
      if (equalsNoCase(in.value, "Yes") || equalsNoCase(in.value, "Pseudo")) {
        r->flags_f |= 0x800;
      } else if (equalsNoCase(in.value, "No")) {
        r->flags_f &= ~(DWORD)0x800;
      }
    }
  }
  // "No" is the word that sets this bit, so the set bit means that the extended characters are
  // switched off.
  r->flags_b = in.word("ExtendedSpecialCharacters=", 0x400, r->flags_b, "No", "Yes");

  static constexpr PropertyName kColours[6] = {"CSSCaptionNoSelBackgroundColor=", "CSSCaptionSelBackgroundColor=",
                                               "CSSTabNoSelBackgroundColor=",     "CSSTabNoSelTextColor=",
                                               "CSSTabSelBackgroundColor=",       "CSSTabSelTextColor="};
  // The old colours are freed in any case, but new ones are read only when tabbed tables are done
  // in CSS. That is why this loop has to follow the JavaScript and TabbedTablesInCSS= options.
  for (int i = 0; i < 6; ++i) {
    if (r->tab_colors[i] != nullptr) OmbryDeallocatePtr(in.session, r->tab_colors[i]);
    r->tab_colors[i] = nullptr;
    if (r->flags_b & XMLB_TABBED_TABLES_CSS) in.poolText(&r->tab_colors[i], kColours[i]);
  }
  in.poolText(&r->export_stylesheet, "ExportStylesheet=");

  if (in.text("AutoTag=")) {
    if (stristr(in.value, "All") != nullptr) {
      r->flags_d |= 0x2 | 0x4 | 0x8;
    } else {
      // The words can be combined in one value: "Table Cell" sets 0x2 and 0x8.
      if (stristr(in.value, "Table")) r->flags_d |= 0x2;
      if (stristr(in.value, "Row")) r->flags_d |= 0x4;
      if (stristr(in.value, "Cell")) r->flags_d |= 0x8;
    }
  }
  r->flags_d = in.bit("UsePTags=", 0x100, r->flags_d);
  r->flags_d = in.bit("CheckParaIDs=", 0x4000, r->flags_d);
  r->flags_d |= 0x200;
  r->flags_d = in.bit("AllowEmptyDivs=", 0x200, r->flags_d);
  r->flags_d &= ~(DWORD)0x800;
  r->flags_d = in.bit("RelativeIndents=", 0x800, r->flags_d);

  r->flags_b = in.bit("ImageRelativeToPage=", 0x4, r->flags_b);
  // The default is yes only for output to a file without MIME. readFileOptions tests the result,
  // so it must be known before that call.
  r->local_symbols = in.yesNo("LocalDominoSymbols=", toFile != 0 && mimePartMode == 0 ? 1 : 0);

  r->flags_c = in.bit("FillEmptyTableCells=", 0x8, r->flags_c);
  r->flags_c = in.bit("UseXMLEntities=", XMLC_XML_ENTITIES, r->flags_c);
  r->flags_b = in.bit("EncapsulateTable=", 0x2, r->flags_b);
  r->flags_b = in.bit("RespectHiddenFormulas=", XMLB_RESPECT_HIDDEN, r->flags_b);
  // The preset makes replacement the default, so symbol fonts are kept only when the option turns
  // it off.
  r->flags_f |= 0x2000;
  r->flags_f = in.bit("ReplaceWingdings=", 0x2000, r->flags_f);
  r->flags_f = in.bit("SuppressSectionLines=", 0x2, r->flags_f);
  r->flags_f = in.bit("RenderBegin=", XMLF_RENDER_BEGIN, r->flags_f);

  r->flags_f = in.bit("UseFileReference=", 0x40, r->flags_f);
  r->flags_f = in.bit("UseImageResourceRef=", 0x80, r->flags_f);
  if (r->flags_c & XMLC_XML_ENTITIES) r->nbsp = "&#160;";

  if (in.text("UseAttachCaption=")) {
    // "No" is searched anywhere in the value and goes before the other test. A text with "Fig"
    // sets both bits, and any other text sets 0x200 alone.
    if (stristr(in.value, "No") != nullptr) {
      r->flags_f &= ~(DWORD)(0x200 | 0x400);
    } else {
      r->flags_f |= 0x200;
      if (stristr(in.value, "Fig") != nullptr) {
        r->flags_f |= 0x400;
      } else {
        r->flags_f &= ~(DWORD)0x400;
      }
    }
  }
  // The two modes are read only while hidden formulas are respected; otherwise their bits stay as
  // they are.
  if (r->flags_b & XMLB_RESPECT_HIDDEN) {
    r->flags_c = in.bit("PreviewMode=", 0x100, r->flags_c);
    r->flags_c = in.bit("WebMode=", 0x200, r->flags_c);
  }

  if (in.text("PreserveTabs=")) {
    DWORD width = r->tab_width;
    if (equalsNoCase(in.value, "Yes")) {
      width = 3;
    } else if (equalsNoCase(in.value, "No")) {
      width = 0;
    } else if (in.value[0] != '\0') {
      // Text that is no number gives 0, and anything above 80 is held at 80. A negative number
      // becomes very large when made unsigned and ends at 80 too. An empty value keeps the preset
      // of 3.
      width = (DWORD)atoi(in.value);
    }
    r->tab_width = (WORD)(width > 80 ? 80 : width);
  }

  if (in.text("RaiseLinkEvent=")) {
    // "All" passes both tests and so turns on both events; any other beginning sets one at most.
    if (beginsNoCase(in.value, "Doc") || beginsNoCase(in.value, "All")) r->flags_a |= XMLA_RAISE_LINK_DOC;
    if (beginsNoCase(in.value, "URL") || beginsNoCase(in.value, "All")) r->flags_a |= XMLA_RAISE_LINK_URL;
  }
  if (in.text("RaiseNamesEvent=")) {
    const bool all = beginsNoCase(in.value, "All");
    if (all || stristr(in.value, "Im")) r->flags_g |= 0x200;
    if (all || stristr(in.value, "File") || stristr(in.value, "Att")) r->flags_g |= 0x400;
  }

  // The defaults in points for the six size steps; Font1= to Font6= can change them one by one
  // further down.
  static const WORD kSizes[6] = {8, 10, 12, 14, 18, 24};
  memcpy(r->font_sizes, kSizes, sizeof kSizes);

  r->css3 = 31;
  if (in.text("CSS3=")) {
    if (equalsNoCase(in.value, "all") || equalsNoCase(in.value, "yes")) {
      r->css3 = 31;
    } else if (equalsNoCase(in.value, "no")) {
      r->css3 = 0;
    } else {
      if (stristr(in.value, "rgba")) r->css3 |= 0x1;
      if (stristr(in.value, "text")) r->css3 |= 0x2;
      if (stristr(in.value, "box")) r->css3 |= 0x4;
      if (stristr(in.value, "radius")) r->css3 |= 0x8;
    }
  }

  if (in.text("SuppressFonts=")) {
    if (equalsNoCase(in.value, "all")) {
      r->flags_c |= 0x1000 | 0x2000 | 0x4000 | 0x8000;
    } else {
      if (stristr(in.value, "face")) r->flags_c |= 0x1000;
      if (stristr(in.value, "attr")) r->flags_c |= 0x4000;
      if (stristr(in.value, "color") || stristr(in.value, "colour")) r->flags_c |= 0x8000;
      if (stristr(in.value, "size")) r->flags_c |= 0x2000;
    }
  }
  // Suppressing a part of the font also takes back its forcing, which the presets turned on for
  // size and face.
  if (r->flags_c & 0x2000) r->force_font_size = 0;
  if (r->flags_c & 0x1000) r->force_font_face = 0;
  if (r->flags_c & 0x8000) r->force_font_color = 0;

  if (in.text("FormulaTrue=")) {
    // Bit 0x1 is set by every form of the option, even "none"; the words then add theirs, so "new,
    // load" gives 0x7.
    r->formula_true = 0x1;
    if (equalsNoCase(in.value, "all")) {
      r->formula_true = 0xbf;
    } else if (!equalsNoCase(in.value, "none")) {
      if (stristr(in.value, "new")) r->formula_true |= 0x2;
      if (stristr(in.value, "load")) r->formula_true |= 0x4;
      if (stristr(in.value, "calc") || stristr(in.value, "comput")) r->formula_true |= 0x8;
      if (stristr(in.value, "mail")) r->formula_true |= 0x10;
      if (stristr(in.value, "save")) r->formula_true |= 0x20;
      if (stristr(in.value, "edit")) r->formula_true |= 0x30;
      if (stristr(in.value, "this")) r->formula_true |= 0x80;
    }
  }

  r->flags_c = in.bit("SuppressImages=", 0x10, r->flags_c);
  r->flags_c = in.bit("SuppressAttachments=", 0x20, r->flags_c);
  r->flags_c = in.bit("SuppressLinks=", 0x40, r->flags_c);
  r->flags_d = in.bit("SuppressDivInfo=", 0x400, r->flags_d);
  r->flags_d = in.bit("SparseTable=", 0x1, r->flags_d);
  // "Width" turns on the plain sparse bit 0x1 together with 0x2000, so the width form includes the
  // ordinary one.
  if (in.text("SparseTable=") && equalsNoCase(in.value, "Width")) r->flags_d |= 0x2001;
  r->flags_d = in.bit("HybridFontTags=", 0x1000, r->flags_d);
  r->flags_a = in.bit("StandardFontTags=", XMLA_STANDARD_FONT_TAGS, r->flags_a);

  if (r->flags_a & XMLA_STANDARD_FONT_TAGS) {
    static constexpr PropertyName kNames[6] = {"Font1=", "Font2=", "Font3=", "Font4=", "Font5=", "Font6="};
    for (int i = 0; i < 6; ++i) {
      if (!in.text(kNames[i])) continue;
      const int points = atoi(in.value);
      // A size out of range is passed over and the default stays: Font2=0 leaves 10. The limit is
      // 71 points for the first five and 72 for the last.
      if (points >= 1 && points <= (i == 5 ? 72 : 71)) r->font_sizes[i] = (WORD)points;
    }
  } else {
    r->flags_a = in.bit("CSSBorders=", XMLA_CSS_BORDERS, r->flags_a);
  }

  // The present settings serve as defaults, so these options have the last word over the presets
  // and over SuppressFonts=. For the face, itemFont still checks the suppress bit 0x1000 on its
  // own.
  r->force_font_size = in.yesNo("ForceFontSize=", r->force_font_size);
  r->force_font_face = in.yesNo("ForceFontFace=", r->force_font_face);
  r->force_font_color = in.yesNo("ForceFontColor=", r->force_font_color);
  r->direction = in.yesNo("ForceDirection=", 0);

  readFaceTables(in);

  r->flags_e = in.bit("XPage=", XMLE_XPAGE, r->flags_e);
  r->flags_e = in.bit("SupportOutlook=", 0x2, r->flags_e);
  // Outlook support brings the logged improvements with it, even when LogImprovements= was turned
  // off earlier.
  if (r->flags_e & 0x2) r->flags_d |= XMLD_LOG_IMPROVEMENTS;
  r->flags_e = in.bit("QuillonexSections=", 0x20, r->flags_e);
  r->flags_e = in.bit("QuillonexTabs=", 0x40, r->flags_e);
  r->flags_e = in.bit("RestoreCSSRefs=", 0x800, r->flags_e);
  r->flags_e = in.bit("AttachmentLinks=", 0x2000, r->flags_e);

  if (in.text("RelativePtSize=")) {
    if (equalsNoCase(in.value, "No")) {
      r->flags_e &= ~(DWORD)(0x400 | 0x1000);
    } else if (equalsNoCase(in.value, "Yes") || beginsNoCase(in.value, "E")) {
      // These two bits choose the unit in itemFont: 0x400 alone writes em and both together write
      // percent. Clearing 0x1000 here matters, because a leftover bit would turn em into percent.
      r->flags_e = (r->flags_e | 0x400) & ~(DWORD)0x1000;
    } else if (beginsNoCase(in.value, "P") || in.value[0] == '%') {
      r->flags_e |= 0x400 | 0x1000;
    }
  }

  char defaultUrl[QX_PROPERTY_VALUE_MAX + 1];
  // Fills defaultUrl, which readLinkOptions needs afterwards, so the two calls cannot change
  // places.
  readFileOptions(in, mimePartMode, toFile, outputFile, defaultUrl);
  r->flags_c = in.bit("AutoQuoteHTMLParams=", 0x2, r->flags_c);

  readLinkOptions(in, mimePartMode, toFile, defaultUrl);
  static constexpr PropertyName kBullets[4] = {"CSSBulletGraphic=", "CSSCircleBulletGraphic=",
                                               "CSSSquareBulletGraphic=", "CSSCheckBulletGraphic="};
  for (int i = 0; i < 4; ++i) in.poolText(&r->bullet_graphics[i], kBullets[i]);
  static constexpr PropertyName kOpen[5] = {"OpenDatabaseString=", "OpenViewString=", "OpenDocumentString=",
                                            "OpenImageResourceString=", "OpenElementString="};
  for (int i = 0; i < 5; ++i) in.poolText(&r->open_strings[i], kOpen[i]);
  in.poolText(&r->blank_alt, "BlankAltString=");
  in.poolText(&r->file_names_field, "FileNamesFld=");
}

// Setting the slot to null makes a second call on it do nothing, so a cleanup may meet a slot that
// was already released.
void freePoolText(LSXLsiSession* session, char** slot) {
  if (*slot != nullptr) OmbryDeallocatePtr(session, *slot);
  *slot = nullptr;
}

}  // namespace

// An absent, empty or unknown kind gives HTML. The versioned names are matched by their beginning,
// so text after "HTML 4.01" or "XHTML 1.0" makes no difference, while the plain names must match
// in full.
WORD XMLMarkupModeFromKind(const char* kind) {
  if (kind == nullptr || kind[0] == '\0') return XML_MODE_HTML;
  if (equalsNoCase(kind, "HTML") || beginsNoCase(kind, "HTML 4.01")) return XML_MODE_HTML;
  if (equalsNoCase(kind, "XHTML") || beginsNoCase(kind, "XHTML 1.0")) return XML_MODE_XHTML;
  if (equalsNoCase(kind, "Plain Text") || equalsNoCase(kind, "Passthrough")) return XML_MODE_TEXT;
  return XML_MODE_HTML;
}

int URLizePath(char* path, char* scratch, size_t room) {
  if (path == nullptr || path[0] == '\0') return 1;
  size_t n = strlen(path);
  if (qxtext::StartsWithDrive(std::string_view(path, n))) {
    // The prefix takes 8 bytes and the NUL one more, so n + 8 must stay below room.
    if (n + 8 >= room) return 0;
    snprintf(scratch, room, "file:///%s", path);
    strcpy(path, scratch);
    n += 8;
  }
  // Separators by whole character: a trail byte may be '\' (ソ ends so).
  size_t last = 0;
  for (size_t at = 0; at < n;) {
    const size_t k = qxtext::CharBytes(path + at, n - at);
    if (k == 1 && path[at] == '\\') path[at] = '/';
    last = at;
    at += k;
  }
  // last is the start of the final character. It equals n - 1 only when that character is a single
  // byte, so a trail byte is never cut off. One slash at most is removed.
  if (last == n - 1 && path[last] == '/') path[last] = '\0';
  return 1;
}

// Fills the record from the options: the general ones for every kind, the markup ones for HTML and
// XHTML only. The markup mode has to be set before the readers run, because they test it. A null
// record is ignored.
void LSXLsiSession::PreprocessXMLProperties(xmlproperties_info* record, int, int mimePartMode, const char* outputKind,
                                            const char* properties, WORD, LONG toFile, const char* outputFile) {
  if (record == nullptr) return;
  record->session = this;
  record->markup_mode = XMLMarkupModeFromKind(outputKind);
  record->mime_part = mimePartMode;
  // The readers write the session's message buffers: options read from
  // one of them change as they are read, and are read as they stand.
  const auto within = [properties](const char* buffer) {
    // The unsigned subtraction tests both ends at once: a pointer before the buffer wraps to a
    // huge number and fails the comparison just like one behind it.
    return (uintptr_t)properties - (uintptr_t)buffer < QX_MESSAGE_BUFFER_SIZE;
  };
  PropertyTextReader texts(properties, !within(message1) && !within(message2));
  reader in{this, record, texts, message2};
  readGeneralOptions(in, mimePartMode, toFile, outputFile);
  if (record->markup_mode == XML_MODE_TEXT) return;
  readMarkupOptions(in, mimePartMode, toFile, outputFile);
  // XHTML is read as XML, which knows no entity names beyond its own five.
  if (record->markup_mode == XML_MODE_XHTML) {
    // Done after all options, so that UseXMLEntities=No cannot bring named entities back into
    // XHTML.
    record->flags_c |= XMLC_XML_ENTITIES;
    record->nbsp = "&#160;";
  }
}

namespace {

/* Lets go of what a run left in the record: its tables, stacks, style texts,
 * an unattached spill file and its temporary directory. */
void releaseRunState(LSXLsiSession* session, xmlproperties_info* record) {
  if (record->pabdef_table != nullptr) OmbryDeallocatePtr(session, record->pabdef_table);
  record->pabdef_table = nullptr;
  ReleaseXMLParagraphTables(record);
  ReleaseXMLTableIndex(record);
  ReleaseXMLTargetCharset(record);
  // What an interrupted walk left: its closing tags and style texts.
  FreeXMLStacks(record);
  // A record that was never given a session is skipped here, as the style texts are released only
  // with one.
  if (record->session != nullptr) ReleaseXMLStyleTexts(record);
  // A spill file a failed walk never attached: the reset forgets it, so it goes.
  if (record->spill_file != nullptr) {
    // The stream is closed and forgotten before the file is removed by its path; a spill file
    // without a path is just closed.
    fclose(record->spill_file);
    record->spill_file = nullptr;
    ReleaseXMLSpillBuffer(record);
    if (record->spill_path[0] != '\0') unlink(record->spill_path);
  }
  RemoveXMLTemporaryDirectory(record);
}

}  // namespace

const DBREPLICAINFO& XMLReplicaInfo(xmlproperties_info* record) {
  // The handle in replica_db marks a lookup that is still to be done. The first call fetches the
  // data and clears the handle without closing it, and later calls return what is in the record.
  // The reference is valid as long as the record is.
  if (record->replica_db != NULLHANDLE) {
    NSFDbReplicaInfoGet(record->replica_db, &record->replica);
    record->replica_db = NULLHANDLE;
  }
  return record->replica;
}

void LSXLsiSession::ResetXMLProperties(xmlproperties_info* record) {
  if (record == nullptr) return;
  // The release must come before the clearing, since the clearing would wipe the pointers through
  // which the tables and stacks are freed.
  releaseRunState(this, record);
  // Clears the record from its start up to clear_break_count; that member and those behind it keep
  // their values for the next run.
  memset(static_cast<void*>(record), 0, offsetof(xmlproperties_info, clear_break_count));
}

// With null, the session's own record is cleaned up. That record's block is freed too and the
// session forgets it, while for any other record only the contents go and the block stays with the
// caller.
void LSXLsiSession::CleanupXMLProperties(xmlproperties_info* record) {
  const bool cached = record == nullptr || (internal != nullptr && record == internal->xml_properties);
  if (record == nullptr) record = internal != nullptr ? internal->xml_properties : nullptr;
  if (record == nullptr) return;
  // The record is done with: what it holds goes, but its bytes are not
  // cleared (a pool block is cleared when it is next taken with a clear).
  releaseRunState(this, record);
  freePoolText(this, &record->option_copy);
  // Lists the single texts the option readers leave in the pool. A new member filled by poolText
  // or store has to be added here, or its text stays allocated.
  char** texts[] = {&record->image_url,          &record->attachment_url,        &record->inplace_image_url,
                    &record->inplace_attachment_url, &record->image_directory, &record->attachment_directory,
                    &record->default_subdirectory, &record->resource_db_path,  &record->attachment_graphic,
                    &record->link_url_directory, &record->export_stylesheet,   &record->blank_alt,
                    &record->file_names_field,   &record->see_attached,        &record->collection_prefix};
  for (char** slot : texts) freePoolText(this, slot);
  for (char*& text : record->bullet_graphics) freePoolText(this, &text);
  for (char*& text : record->open_strings) freePoolText(this, &text);
  for (char*& text : record->tab_colors) freePoolText(this, &text);
  DeleteXMLStyleRules(record);
  // Freeing the block comes last, because every step before it still reads the record. internal
  // cannot be null here: a cached record was found through it.
  if (cached) {
    OmbryDeallocatePtr(this, record);
    internal->xml_properties = nullptr;
  }
}
