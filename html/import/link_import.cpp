/*
 * Import of anchors (element_import.h): named anchors, doclinks into this
 * note, its database or another one, file hotspots for the note's own
 * attachments, and URL hotspots for everything else.
 *
 * A text link is opened here and left open: the walk imports all of the
 * anchor's content into it (with the content's own fonts) and closes it at
 * the anchor's end, so no part of a link's text is lost. Only a link shown
 * as an icon is written whole here.
 */
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/generators.h"
#include "engine/construct/graphics.h"
#include "engine/construct/hotspots.h"
#include "engine/construct/links.h"
#include "engine/records/chunkprocess.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/debug_level.h"
#include "engine/session/file_icons.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/selection.h"
#include "engine/session/url_text.h"
#include "html/cleaner/markweave.h"
#include "html/import/body_walk.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"
#include "html/import/element_import.h"
#include "html/import/html_import.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "html/import/walk_records.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/idtable.h"
#include "platform/nif.h"
#include "platform/nls.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"
#include "platform/status.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using namespace htmlwalk;
using qxbytes::putU16;
using qxbytes::putU32;
using treewalk::isElement;
using treewalk::startNamed;

// The text a link's view and note ids start from; it stays in place wherever the address names no
// view or note, or the lookup fails.
constexpr char kNoUnid[] = "00000000000000000000000000000000";
constexpr size_t kUnid = 32;
constexpr size_t kReplica = 16;
constexpr size_t kNameRoom = 256; /* attachment and display names: at most 255 characters */
/* A doclink's popup text is a reminder, not content: longer link texts are
 * cut (between characters) to this many bytes. */
constexpr size_t kPopupMax = 1024;
// The longest link font text that linkFontText leaves in the context, not counting the NUL.
constexpr size_t kLinkFontMax = 63;
// Given to NSFNoteOpen in place of an ordinary note id; the note it opens is the one whose UNID
// defaultViewUnid returns.
constexpr WORD kDefaultViewNote = 0x8008;
/* CDANCHOR: the name's length, then the name after the fixed part. */
constexpr size_t kAnchorLength = 4;
constexpr size_t kAnchorText = 12;
constexpr char kXspPrefix[] = "xsp/.ibmmodres/domino/OpenAttachment/";

// The length test comes first, so a text shorter than the prefix never matches. Case is ignored.
bool startsNoCase(const std::string& s, const char* prefix) {
  const size_t n = strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}
bool containsNoCase(const std::string& s, const char* word) { return strcasestr(s.c_str(), word) != nullptr; }
// Works on its own copy. The cast to unsigned char is needed because toupper is undefined for
// negative values, which bytes above 127 would give where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}
/* Cut at most max bytes, never inside a UTF-8 sequence. */
std::string cutBetweenCharacters(const char* text, size_t length, size_t max) {
  if (length <= max) return std::string(text, length);
  // Reading text[n] is in range because length is greater than max here. When the byte at the cut
  // is a continuation byte, the cut moves back to the start of its character: with max 1024 and a
  // two-byte character at 1023, n ends at 1023 and that character is dropped whole.
  size_t n = max;
  while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  return std::string(text, n);
}

// The output item may be absent, so noteOf and databaseOf below turn a missing process or item
// into NULLHANDLE, and their callers test for that instead of following the pointers themselves.
OmbryRTItem* itemOf(chunkprocess_info* process) { return process != nullptr ? process->output.item : nullptr; }
NOTEHANDLE noteOf(chunkprocess_info* process) {
  OmbryRTItem* item = itemOf(process);
  return item != nullptr ? item->note : NULLHANDLE;
}
DBHANDLE databaseOf(chunkprocess_info* process) {
  OmbryRTItem* item = itemOf(process);
  return item != nullptr ? item->database : NULLHANDLE;
}

// Writes the file part before the note part and the high word of each before the low one, every
// word padded to eight upper-case digits, so the result has exactly 32 characters. A high file
// word of 0x1A gives "0000001A" at the front.
std::string unidText(const ORIGINATORID& oid) {
  char text[kUnid + 1];
  snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
           (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
  return text;
}

std::string noteUnid(NOTEHANDLE note) {
  if (note == NULLHANDLE) return kNoUnid;
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  return unidText(oid);
}

// Empty when there is no database or its replica information cannot be read. The digits are lower
// case here, unlike those of unidText.
std::string replicaText(DBHANDLE db) {
  DBREPLICAINFO info{};
  if (db == NULLHANDLE || NSFDbReplicaInfoGet(db, &info) != NOERROR) return std::string();
  char text[kReplica + 1];
  snprintf(text, sizeof text, "%.8x%.8x", (unsigned)info.ID.Innards[1], (unsigned)info.ID.Innards[0]);
  return text;
}

// The view is looked up once per context: the answer is kept in default_view_unid, which also owns
// the returned text. The handle is closed as soon as the UNID is read.
const char* defaultViewUnid(chunkprocess_info* process, htmlimport_info* import) {
  if (import->default_view_unid[0] != '\0') return import->default_view_unid;
  std::string unid = kNoUnid;
  NOTEHANDLE view = NULLHANDLE;
  DBHANDLE db = databaseOf(process);
  if (db != NULLHANDLE && NSFNoteOpen(db, kDefaultViewNote, 0, &view) == NOERROR) {
    unid = noteUnid(view);
    NSFNoteClose(view);
  }
  // A failed lookup is stored too. Its text is not empty, so the first test returns it on the next
  // call and the view is not opened again.
  snprintf(import->default_view_unid, sizeof import->default_view_unid, "%s", unid.c_str());
  return import->default_view_unid;
}

/* The attribute's value, "" when absent. */
std::string attribute(_node* node, const char* name) {
  // An absent attribute and an empty one look the same to the caller. Where the difference
  // matters, as for href, ImportHTMLHotspot asks FindAttrValuePtr itself.
  const char* v = FindAttrValuePtr(node, name);
  return v != nullptr ? std::string(v) : std::string();
}

/* The anchor's text: from the first text below it to the furthest end of
 * the text nodes that follow it below the anchor. */
std::string linkText(htmlimport_info* import, _node* anchor, _node** first) {
  *first = FindTextBelow(anchor, nullptr, 0);
  if (*first == nullptr || import->lexer == nullptr) return std::string();
  // The result is one slice of the lexer's buffer and not a join of the nodes. Text nodes at 10 to
  // 14 and 14 to 20 give the ten bytes from 10 to 20, and whatever the buffer holds between two
  // nodes comes along.
  const DWORD start = (*first)->start;
  DWORD end = (*first)->end;
  for (_node* n = *first; n != nullptr; n = treewalk::nextInDocument(n, anchor, true))
    if (n->type == type_text && n->end > end) end = n->end;
  // Keeps the slice inside the buffer whatever the nodes claim; an empty or reversed range then
  // gives an empty text.
  if (end > import->lexer->text_size) end = import->lexer->text_size;
  if (end <= start) return std::string();
  return std::string(import->lexer->text + start, end - start);
}

/* The chunk's link slots, lent for one generator call and given back as
 * they were (with the three lengths at 0). */
class LinkSlots {
 public:
  // Saves the slot pointers and the link kind. Without a chunk nothing is saved and ok() is false;
  // set() follows the chunk pointer untested, so ok() has to be asked first.
  LinkSlots(chunkprocess_info* process) : process_(process), chunk_(process->chunk) {
    if (chunk_ == nullptr) return;
    for (int i = 0; i < RTCHUNK_EVENT_SLOTS; ++i) saved_[i] = chunk_->event_strings[i];
    savedKind_ = chunk_->link_kind;
  }
  // Puts the chunk back on every way out of the caller. The body runs before texts_ is destroyed,
  // so the chunk never keeps a pointer into strings that are gone.
  ~LinkSlots() {
    if (chunk_ != nullptr) {
      for (int i = 0; i < RTCHUNK_EVENT_SLOTS; ++i) chunk_->event_strings[i] = saved_[i];
      chunk_->link_kind = savedKind_;
    }
    process_->number2 = process_->number3 = process_->number4 = 0;
  }
  bool ok() const { return chunk_ != nullptr; }
  // Copies the six texts into the object and points the chunk's slots at the copies, so they are
  // valid only while this object lives. A null argument becomes an empty text. The order of the
  // parameters is the order of the slots.
  void set(WORD kind, const std::string* replica, const std::string* view, const std::string* note,
           const std::string* popup, const std::string* hint, const std::string* anchor) {
    const std::string* values[RTCHUNK_EVENT_SLOTS] = {replica, view, note, popup, hint, anchor};
    for (int i = 0; i < RTCHUNK_EVENT_SLOTS; ++i) {
      texts_[i] = values[i] != nullptr ? *values[i] : std::string();
      chunk_->event_strings[i] = texts_[i].data();
    }
    chunk_->link_kind = kind;
    process_->number2 = process_->number3 = process_->number4 = 0;
  }

 private:
  // The process and the chunk are borrowed; this object frees neither.
  chunkprocess_info* process_;
  OmbryRTChunk* chunk_;
  char* saved_[RTCHUNK_EVENT_SLOTS] = {};
  WORD savedKind_ = 0;
  // Owns the characters the chunk's slots point to between set() and the destructor.
  std::string texts_[RTCHUNK_EVENT_SLOTS];
};

// The working state of one anchor, shared by the steps below and dropped when ImportHTMLHotspot
// returns. It is brace-initialised by position there, so the order of the members up to anchorPart
// must match that list. Each case reads href after the prefixes have been rewritten.
struct Link {
  chunkprocess_info* process;
  htmlimport_info* import;
  _node* anchor;
  std::string href, name, title, target, text, anchorPart;
  _node* firstText = nullptr;
  STATUS status = NOERROR;
};

// A later success never clears a failure, and a later failure replaces an earlier one: 0, 257, 0
// leaves 257, and 257, 263 leaves 263. Every status, success included, is also passed on to the
// import.
void note(Link& l, STATUS st) {
  if (st != NOERROR || l.status == NOERROR) l.status = st;
  NoteImportStatus(l.import, st);
}

/* A word-header record of a fixed part, the text's length in it, and the
 * text after it (anchors and targets); one too long for a record is
 * refused (257). */
void writeNamedRecord(Link& l, WORD signature, size_t fixed, size_t lengthAt, const std::string& text) {
  const size_t length = text.size();
  // Tested before anything is built, so a refused record leaves the output untouched.
  if (fixed + length > CD_RECORD_MAX) {
    note(l, ERR_GENERAL);
    return;
  }
  // The buffer is rounded up to an even size while the header keeps the true length. An anchor
  // name of 3 bytes after the 12 fixed ones gives a header length of 15 and 16 bytes handed to the
  // output, the last one zero.
  std::string record(fixed + length + (length & 1), '\0');
  BYTE* r = reinterpret_cast<BYTE*>(record.data());
  putU16(r, CD_SIGNATURE, signature);
  putU16(r, CD_WORD_LENGTH, (WORD)(fixed + length));
  putU16(r, lengthAt, (WORD)length);
  memcpy(r + fixed, text.data(), length);
  note(l, CopyCDUpdated(record.data(), signature, (DWORD)record.size(), &l.process->output));
}

// The anchor record is followed by an empty text run, as the URL hotspot's begin is in urlLink.
void writeAnchor(Link& l) {
  writeNamedRecord(l, SIG_CDANCHOR, kAnchorText, kAnchorLength, l.name);
  writeEmptyText(l.process, l.import);
}

void writeTarget(Link& l) { writeNamedRecord(l, SIG_CDTARGET, CDTARGET_SIZE, CDTARGET_LENGTH, l.target); }

/* A doclink from the slots: an icon written whole, or a text link left
 * open for the walk. */
void writeDoclink(Link& l, WORD kind, const std::string& replica, const std::string& view, const std::string& unid,
                  const std::string& popup, const std::string& hint, const std::string& anchorName) {
  // Must outlive the generator call below, which reads the texts through the chunk; the slots are
  // restored when this function returns.
  LinkSlots slots(l.process);
  if (!slots.ok()) {
    note(l, ERR_BAD_ARGUMENT);
    return;
  }
  const std::string shortPopup = cutBetweenCharacters(popup.data(), popup.size(), kPopupMax);
  slots.set(kind, &replica, &view, &unid, &shortPopup, &hint, &anchorName);
  htmlimport_info* import = l.import;
  import->current_node = nullptr;
  STATUS st;
  // Only the text form stays open. in_link is raised only when the begin was written, so after a
  // failure the walk is not told of a link that does not exist. The other kind is written complete
  // in one call, and the callers clear in_link after it.
  if (kind == LINK_KIND_TEXT) {
    st = GenerateLinkBeginFromEventData("", 0, l.process, 0, 0);
    if (st == NOERROR) {
      import->in_link = 1;
    }
  } else {
    st = GenerateLinkFromEventData(nullptr, 0, l.process, 0);
  }
  note(l, st);
}

/* The view and note UNIDs of the rest of a database path (a view form, or
 * the default view's "0/" form). */
void viewForm(Link& l, std::string rest, std::string* view, std::string* unid) {
  // Takes the part of the address after the database. When no form matches, both outputs keep what
  // the caller put there. Reading through at() gives NUL past the end, so the tests at fixed
  // positions need no length checks of their own.
  const size_t n = rest.size();
  auto at = [&](size_t i) -> char { return i < n ? rest[i] : '\0'; };
  const bool openDoc = containsNoCase(rest, "OpenDocument");
  const bool openView = containsNoCase(rest, "OpenView");
  // Accepts the 32 characters at that position as a note id only when the id clearly ends there:
  // at the end of the text, at a "#", or, with OpenDocument, at "?" or "!". Otherwise the caller's
  // default stays.
  auto noteAfter = [&](size_t from) {
    if (n < from + kUnid) return;
    const char after = at(from + kUnid);
    if (after == '\0' || after == '#' || (openDoc && (after == '?' || after == '!')))
      *unid = upper(rest.substr(from, kUnid));
  };
  // Three forms start with a view id: "view/note" with OpenDocument, "view" followed by "?" or "!"
  // with OpenView, and a bare "view/note". With 32 characters for the view and a slash at 32, the
  // note fills 33 to 64, so 65 is the first position after it.
  if (n > kUnid && ((openDoc && at(kUnid) == '/') || (openView && (at(kUnid) == '?' || at(kUnid) == '!')) ||
                    (n > 64 && at(kUnid) == '/' && (at(65) == '\0' || at(65) == '#')))) {
    rest = upper(rest);
    *view = rest.substr(0, kUnid);
    // For a plain "view?OpenView" the rest has 41 characters, fewer than the 65 a note would need,
    // so only the view is set.
    noteAfter(kUnid + 1);
  } else if (n > kUnid && openDoc && rest.compare(0, 2, "0/") == 0) {
    *view = defaultViewUnid(l.process, l.import);
    // After "0/" the note starts at 2 and its end is tested at 34. Only the note id is turned to
    // upper case in this form.
    noteAfter(2);
  }
}

bool hasImageBelow(_node* anchor) {
  return anchor->first_child != nullptr &&
         FindTagRecursively(anchor->first_child, "img", nullptr, nullptr, nullptr) != nullptr;
}

/* Step 10: a database path under the base path, or "/__<replica>.nsf". */
bool databasePath(Link& l) {
  // Returns false to pass the address on to the next case. Once it has written a link it returns
  // true even if the writing failed: the failure is in the link's status, and no second link may
  // be tried for the same anchor.
  htmlimport_info* import = l.import;
  const std::string& h = l.href;
  // A "//" start names a host rather than a path, and "$FILE" addresses belong to the attachment
  // cases, so both are passed on.
  if (!import->resolve_doclinks || h.size() < 2 || h[0] != '/' || h[1] == '/' || containsNoCase(h, "$FILE"))
    return false;
  const size_t baseLength = strlen(import->base_path);
  std::string replica, rest;
  // The base path is compared from the second character because it is matched without the
  // address's leading slash. With base "apps/db.nsf" and "/apps/db.nsf/x", from is 12, moves past
  // the slash to 13, and the rest is "x". An empty base path accepts every address that got this
  // far.
  if (baseLength == 0 || strncasecmp(h.c_str() + 1, import->base_path, baseLength) == 0) {
    replica = replicaText(databaseOf(l.process));
    size_t from = 1 + baseLength;
    if (from < h.size() && h[from] == '/') ++from;
    // The marker takes positions 0 to 2, the replica id 3 to 18 and ".nsf" 19 to 22. A match of
    // all four characters at 19 proves at least 23 characters, so taking the rest from 23 stays in
    // range even when it is empty.
    rest = from < h.size() ? h.substr(from) : std::string();
  } else if (h.size() > 21 && h.compare(0, 3, "/__") == 0 && strncasecmp(h.c_str() + 19, ".nsf", 4) == 0) {
    replica = h.substr(3, kReplica);
    rest = h.substr(23);
  } else {
    return false;
  }
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::string view = kNoUnid, unid = kNoUnid;
  viewForm(l, rest, &view, &unid);
  _node* first = l.anchor->first_child;
  const bool icon = first == nullptr || (isElement(first) && startNamed(first, "img"));
  const std::string popup = l.title;
  writeDoclink(l, icon ? LINK_KIND_ICON : LINK_KIND_TEXT, replica, view, unid, popup, std::string(), l.anchorPart);
  if (icon) {
    import->in_link = 0;
    // The icon already stands for the link's image, so the walk is asked to pass over that image;
    // the flag is raised only when there is one.
    if (hasImageBelow(l.anchor)) import->skip_next_image = 1;
  }
  return true;
}

/* Step 11: "/__<replica>.nsf" anywhere, or a notes:// URL. */
bool replicaLink(Link& l) {
  // Unlike databasePath, this accepts the replica marker at any position, so a full address with a
  // host in front is recognised too.
  htmlimport_info* import = l.import;
  const std::string& h = l.href;
  if (!import->resolve_doclinks) return false;
  std::string replica, rest;
  const bool notesUrl = startsNoCase(h, "notes:");
  const size_t marker = h.find("/__");
  if (marker != std::string::npos && h.size() - marker > 21 && strncasecmp(h.c_str() + marker + 19, ".nsf", 4) == 0) {
    replica = h.substr(marker + 3, kReplica);
    rest = h.substr(marker + 23);
  } else if (startsNoCase(h, "notes://")) {
    const size_t slash = h.find('/', 8);
    if (slash == std::string::npos || h.size() - slash <= kReplica + 1) return false;
    replica = h.substr(slash + 1, kReplica);
    rest = h.substr(slash + 1 + kReplica);
  } else {
    return false;
  }
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::string view = kNoUnid, unid = kNoUnid;
  // A notes address is read by position alone, without the OpenDocument and OpenView words, and
  // its ids keep their case. The view fills 0 to 31 and the note 33 to 64; a note is looked for
  // only after a view was accepted.
  if (notesUrl) {
    const size_t n = rest.size();
    auto at = [&](size_t i) -> char { return i < n ? rest[i] : '\0'; };
    if (n >= kUnid && (at(kUnid) == '/' || at(kUnid) == '\0' || at(kUnid) == '?')) {
      view = rest.substr(0, kUnid);
      const size_t from = kUnid + 1;
      if (n >= from + kUnid) {
        const char after = at(from + kUnid);
        if (after == '\0' || after == '?' || after == '!' || after == '#') unid = rest.substr(from, kUnid);
      }
    }
  } else {
    viewForm(l, rest, &view, &unid);
  }

  /* The content: an icon for an image or the placeholder text, else a
   * text link. */
  bool icon = hasImageBelow(l.anchor);
  _node* text = FindTextBelow(l.anchor, nullptr, 0);
  const char* placeholder = import->doclink_text;
  if (!icon && text != nullptr && placeholder != nullptr && placeholder[0] != '\0' && import->lexer != nullptr) {
    // The lengths must be equal, so a link text that merely starts with the placeholder remains an
    // ordinary text link.
    const size_t length = text->end - text->start;
    if (length == strlen(placeholder) && strncasecmp(import->lexer->text + text->start, placeholder, length) == 0) {
      icon = true;
      _node* parent = text->parent;
      // When the placeholder is the only content of a span that opens the anchor, the span goes
      // with it, so no empty span is left; otherwise only the text node is removed.
      const bool onlyInFirstSpan = parent != l.anchor && startNamed(parent, "span") &&
                                   parent->first_child == text && parent->last_child == text &&
                                   l.anchor->first_child == parent;
      // The node must not be read after this. The code below only tests the pointer, and icon is
      // already true by then.
      DiscardElement(onlyInFirstSpan ? parent : text);
    }
  }
  if (!icon && l.anchor->first_child == nullptr) icon = true;
  if (!icon && text == nullptr) return true; /* children, but nothing to show */
  writeDoclink(l, icon ? LINK_KIND_ICON : LINK_KIND_TEXT, replica, view, unid, l.title, std::string(), l.anchorPart);
  if (icon) {
    import->in_link = 0;
    if (hasImageBelow(l.anchor)) import->skip_next_image = 1;
  }
  return true;
}

/* The name translated to LMBCS from the document's character set (as
 * written when that gives nothing). */
/* A name or display text of the page in the name room: cut between whole
 * characters when the page's text is UTF-8 (the parser's), else at the
 * room's last byte. */
std::string nameText(const htmlimport_info* import, const char* text, size_t length) {
  // A character set of 0 is treated as UTF-8. For other sets character boundaries are not known
  // here, so the cut is at byte 255.
  if (import->charset_csid == NLS_CS_UTF8 || import->charset_csid == 0)
    return cutBetweenCharacters(text, length, kNameRoom - 1);
  return std::string(text, std::min<size_t>(length, kNameRoom - 1));
}
std::string nameText(const htmlimport_info* import, const std::string& text) {
  return nameText(import, text.data(), text.size());
}

std::string toLmbcs(htmlimport_info* import, const std::string& whole) {
  // The name is at most 255 bytes after nameText, and this leaves three output bytes for each of
  // them.
  char out[kNameRoom * 3];
  const std::string text = nameText(import, whole);
  const WORD n = ConvertBytesToLMBCS(import->session, text.data(), text.size(), out, (WORD)sizeof out,
                                     import->charset_csid);
  if (n == 0) return text;
  // Ends the result at the first NUL, so a terminator counted by the conversion does not become
  // part of the name.
  return std::string(out, strnlen(out, std::min<size_t>(n, sizeof out)));
}

// Gives the whole text when there is no slash, and an empty one when the text ends in a slash.
std::string lastSegment(const std::string& s) {
  const size_t slash = s.find_last_of('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

/* The MIME converter's icon of an attachment is detached once its
 * attachment has a hotspot of its own. */
void removeIconAttachment(Link& l, const std::string& src) {
  if (!IsAttachmentIconSource(src.c_str())) return;
  std::string name = toLmbcs(l.import, lastSegment(src));
  char buffer[kNameRoom];
  snprintf(buffer, sizeof buffer, "%s", name.c_str());
  NOTEHANDLE target = noteOf(l.process);
  // The order of the tests matters: the attachment is removed at any debug level, and only the log
  // line depends on it.
  if (target != NULLHANDLE && RemoveAttachmentByInternal(target, buffer, 0) && debug_level > 0)
    AddInLogMessageText("HTML import: detached the attachment icon '%s'", NOERROR, buffer);
}

// Tells writeFileHotspot how to match the attachment chain. kDollarFile looks only for an entry
// that already fits; the other two share one path, which may also give an entry its display name.
enum class FileVariant { kXPages, kDollarFile, kImageView };

/* Step 16: CDBEGIN and the file hotspot, named from the attachment chain
 * when it knows the file. */
void writeFileHotspot(Link& l, const std::string& attachment, const std::string& display, FileVariant variant) {
  OmbryRTItem* item = itemOf(l.process);
  // The chain belongs to the item. Entries are marked and may be given a name here, but not added
  // or freed.
  attachmentchain_info* chain = item != nullptr && item->internal != nullptr ? item->internal->attachment_chain : nullptr;
  std::string first, second;
  bool matched = false;
  for (attachmentchain_info* c = chain; c != nullptr && !matched; c = c->next) {
    // The names ending in _target are compared with the names from the page, while stored_name and
    // mime_name are what goes into the record.
    if (strcasecmp(c->stored_name_target, attachment.c_str()) != 0) continue;
    if (variant == FileVariant::kDollarFile) {
      if (strcasecmp(c->mime_name_target, display.c_str()) == 0 ||
          (c->mime_name_target[0] == '\0' && display == attachment)) {
        c->referenced = 1;
        first = c->stored_name, second = c->mime_name, matched = true;
      }
    } else {
      // An entry without a display name takes this link's, in the page's form and in LMBCS, and
      // then matches in the next test. A later link to the same file under another display name no
      // longer fits that entry.
      if (c->mime_name_target[0] == '\0') {
        snprintf(c->mime_name_target, sizeof c->mime_name_target, "%s", display.c_str());
        snprintf(c->mime_name, sizeof c->mime_name, "%s", toLmbcs(l.import, display).c_str());
      }
      if (strcasecmp(c->mime_name_target, display.c_str()) == 0) {
        c->referenced = 1;
        first = c->stored_name;
        second = c->mime_name[0] == '\0' ? c->stored_name : c->mime_name;
        matched = true;
      }
    }
  }
  if (!matched) first = toLmbcs(l.import, attachment), second = toLmbcs(l.import, display);
  // The record's data is two NUL-terminated names in a row. "a.pdf" and "A.pdf" give 5 + 1 + 5 + 1
  // = 12 bytes, and the data length field counts both NULs.
  std::string data = first + '\0' + second + '\0';
  const size_t length = HOTSPOTBEGIN_SIZE + data.size();
  // Checked before the CDBEGIN below is written, so a refusal leaves no begin without its hotspot.
  if (length > CD_RECORD_MAX) {
    note(l, ERR_GENERAL);
    return;
  }
  note(l, GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, &l.process->output));
  std::string record(length + (length & 1), '\0');
  BYTE* r = reinterpret_cast<BYTE*>(record.data());
  putU16(r, CD_SIGNATURE, SIG_CDHOTSPOTBEGIN);
  putU16(r, CD_WORD_LENGTH, (WORD)length);
  putU16(r, HOTSPOTBEGIN_TYPE, HOTSPOT_TYPE_FILE);
  putU32(r, HOTSPOTBEGIN_FLAGS, 8);
  putU16(r, HOTSPOTBEGIN_DATALENGTH, (WORD)data.size());
  memcpy(r + HOTSPOTBEGIN_SIZE, data.data(), data.size());
  note(l, CopyCDUpdated(record.data(), SIG_CDHOTSPOTBEGIN, (DWORD)record.size(), &l.process->output));
  // The hotspot stays open: the anchor's content goes into it, and the walk closes it at the
  // anchor's end.
  l.import->in_link = 1;
}

bool attachmentExists(Link& l, const std::string& name) {
  char buffer[kNameRoom];
  snprintf(buffer, sizeof buffer, "%s", name.c_str());
  NOTEHANDLE target = noteOf(l.process);
  return target != NULLHANDLE && FileAttachmentExistsFromInternal(target, buffer, 0, l.import->charset_csid == 171) != 0;
}

/* Step 12: the XPages attachment address of the note's own file. */
bool xpagesAttachment(Link& l, const std::string& unid) {
  // One leading slash is dropped from a copy, so "/xsp/" and "xsp/" addresses match alike. The
  // address must also contain this note's own UNID and carry no query, which keeps files of other
  // notes out.
  std::string h = l.href;
  if (!h.empty() && h[0] == '/') h.erase(0, 1);
  if (!startsNoCase(h, kXspPrefix) || h.find('?') != std::string::npos || !containsNoCase(h, unid.c_str()))
    return false;
  const std::string name = lastSegment(h);
  if (name.empty()) return false;
  OmbryRTChunk* chunk = l.process->chunk;
  mimeimage_info* images = chunk != nullptr && chunk->internal != nullptr ? chunk->internal->mime_images : nullptr;
  // The file counts as the note's own when it is among the MIME images of the chunk or attached to
  // the note; otherwise the address passes on to the later cases.
  if (ImageAttachmentFromPackets(images, name.c_str()) == nullptr && !attachmentExists(l, name)) return false;

  std::string display;
  // A title is taken as the display name only when it contains a dot. After it the image's alt
  // text is tried, and last the file's own name.
  if (l.title.find('.') != std::string::npos) display = nameText(l.import, l.title);
  _node* n = l.anchor->first_child;
  // Looks for an image by stepping over texts and down into other elements. For a span holding a
  // text and then an image it visits span, text, image; an element without children ends the
  // search.
  while (n != nullptr && !(isElement(n) && startNamed(n, "img"))) {
    if (n->type == type_text) {
      n = n->next;
    } else if (isElement(n)) {
      n = n->first_child;
    } else {
      n = n->next;
    }
  }
  if (n != nullptr) {
    l.import->icon_supplied = 1;
    int handled = 0;
    // Stops once one alt text and one icon source were dealt with. The source must be longer than
    // the nine characters of ".icon.gif", so there has to be a name in front of it.
    for (_attval* a = n->attributes; a != nullptr && handled < 2; a = a->next) {
      if (a->name == nullptr || a->value == nullptr) continue;
      if (strcasecmp(a->name, "alt") == 0 && a->value[0] != '\0') {
        ++handled;
        if (display.empty()) display = nameText(l.import, a->value, strlen(a->value));
      } else if (strcasecmp(a->name, "src") == 0 && strlen(a->value) > 9 && strcasestr(a->value, ".icon.gif")) {
        ++handled;
        removeIconAttachment(l, a->value);
      }
    }
  }
  if (display.empty()) display = name;
  writeFileHotspot(l, name, display, FileVariant::kXPages);
  return true;
}

/* Step 13: a $File/ address of the note's own attachment. */
bool dollarFile(Link& l, const std::string& unid) {
  const std::string& h = l.href;
  const char* at = strcasestr(h.c_str(), "$File/");
  if (!l.import->auto_attach_files || at == nullptr || h.find('?') != std::string::npos ||
      !containsNoCase(h, unid.c_str()))
    return false;
  // Everything after the six characters of "$File/" is the name, cut to the name room. The pointer
  // leads into href, which must not change before this.
  const std::string name = nameText(l.import, at + 6, strlen(at + 6));
  if (name.empty() || !attachmentExists(l, name)) return false;
  std::string display = name;
  l.import->icon_supplied = 1;
  int handled = 0;
  // Follows first children only. A text found this way replaces any earlier display name and ends
  // the search.
  for (_node* n = l.anchor->first_child; n != nullptr && handled < 2; n = n->first_child) {
    if (isElement(n) && startNamed(n, "img")) {
      for (_attval* a = n->attributes; a != nullptr && handled < 2; a = a->next) {
        if (a->name == nullptr || a->value == nullptr) continue;
        if (strcasecmp(a->name, "alt") == 0) {
          ++handled;
          // The alt text is used only while the display name still equals the file name, or a
          // beginning of it.
          if (strncasecmp(name.c_str(), display.c_str(), display.size()) == 0 && a->value[0] != '\0')
            display = nameText(l.import, a->value, strlen(a->value));
        } else if (strcasecmp(a->name, "src") == 0) {
          ++handled;
          if (strcasestr(a->value, ".icon.gif") != nullptr) removeIconAttachment(l, a->value);
        }
      }
    } else if (n->type == type_text && n->end > n->start && l.import->lexer != nullptr &&
               n->end <= l.import->lexer->text_size) {
      display = nameText(l.import, l.import->lexer->text + n->start, n->end - n->start);
      break;
    }
  }
  writeFileHotspot(l, name, display, FileVariant::kDollarFile);
  return true;
}

/* The built-in attachment icon: graphic, image header and one segment. */
void writeBuiltInIcon(Link& l) {
  const DWORD size = attachment_icon_gif_size;
  BYTE graphic[CDGRAPHIC_SIZE] = {};
  putU16(graphic, CD_SIGNATURE, SIG_CDGRAPHIC);
  putU32(graphic, CD_LONG_LENGTH_HOST, CDGRAPHIC_SIZE);
  graphic[CDGRAPHIC_VERSION] = 2;
  note(l, CopyCDUpdated(reinterpret_cast<const char*>(graphic), SIG_CDGRAPHIC, CDGRAPHIC_SIZE, &l.process->output));
  BYTE header[CDIMAGEHEADER_SIZE] = {};
  putU16(header, CD_SIGNATURE, SIG_CDIMAGEHEADER);
  putU32(header, CD_LONG_LENGTH_HOST, CDIMAGEHEADER_SIZE);
  putU16(header, CDIMAGEHEADER_IMAGETYPE, 1);
  putU16(header, CDIMAGEHEADER_WIDTH, QX_ATTACHMENT_ICON_WIDTH);
  putU16(header, CDIMAGEHEADER_HEIGHT, QX_ATTACHMENT_ICON_HEIGHT);
  putU32(header, CDIMAGEHEADER_DATASIZE, size);
  // Promises a single segment, so exactly one segment record must follow this header.
  putU32(header, CDIMAGEHEADER_SEGCOUNT, 1);
  note(l, CopyCDUpdated(reinterpret_cast<const char*>(header), SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE,
                        &l.process->output));
  // The segment size is rounded up to even while the data size stays exact: a GIF of 901 bytes
  // would be stored as a segment of 902. Both go into 16-bit fields, so the built-in icon has to
  // stay below 64 KB.
  const DWORD segment = size + (size & 1);
  std::string record(CDIMAGESEGMENT_SIZE + segment, '\0');
  BYTE* r = reinterpret_cast<BYTE*>(record.data());
  putU16(r, CD_SIGNATURE, SIG_CDIMAGESEGMENT);
  putU32(r, CD_LONG_LENGTH_HOST, (DWORD)record.size());
  putU16(r, CDIMAGESEGMENT_DATASIZE, (WORD)size);
  putU16(r, CDIMAGESEGMENT_SEGSIZE, (WORD)segment);
  memcpy(r + CDIMAGESEGMENT_SIZE, attachment_icon_gif, size);
  note(l, CopyCDUpdated(record.data(), SIG_CDIMAGESEGMENT, (DWORD)record.size(), &l.process->output));
}

/* Step 14: a $File address inside the image view: the file of the view's
 * document is copied into the note. */
bool imageView(Link& l) {
  htmlimport_info* import = l.import;
  const std::string& h = l.href;
  const char* file = strcasestr(h.c_str(), "$File");
  if (!import->auto_attach_files || file == nullptr || import->image_view[0] == '\0' || import->base_path[0] == '\0')
    return false;
  LSXLsiSession* session = import->session;
  DBHANDLE db = databaseOf(l.process);
  NOTEHANDLE target = noteOf(l.process);
  const size_t fileAt = (size_t)(file - h.c_str());
  const char* viewAt = strcasestr(h.c_str(), import->image_view);
  std::string attachment;
  NOTEHANDLE viewDocument = NULLHANDLE;
  if (viewAt != nullptr) {
    // The key stands between the view's name and "/$File". In "/db.nsf/imgs/KEY1/$File/a.png" with
    // the view "imgs", the view is at 8, the key starts at 13 and "$File" at 18, so the key is the
    // four characters "KEY1". Longer keys are cut to 31.
    const size_t keyFrom = (size_t)(viewAt - h.c_str()) + strlen(import->image_view) + 1;
    if (keyFrom < fileAt && h[fileAt - 1] == '/') {
      const std::string key = h.substr(keyFrom, std::min<size_t>(fileAt - 1 - keyFrom, 31));
      DHANDLE table = NULLHANDLE;
      const STATUS st = ViewSelection(session, db, import->image_view, key.c_str(), nullptr, &table, FALSE);
      // The selection may leave a view collection cached in the session; it is closed here whether
      // or not the selection succeeded.
      if (GetCachedViewCollection(session) != 0) CloseCachedViewCollection(session);
      DWORD id = 0;
      if (st != NOERROR) {
        if (debug_level > 2) AddInLogMessageText("Resolved as note id but error", st);
      } else if (table == NULLHANDLE || !IDScan(table, TRUE, &id)) {
        if (debug_level > 2) AddInLogMessageText("Resolved as note id but no note id", NOERROR);
      } else {
        if (debug_level > 2) AddInLogMessageText("File Resolved as note id %X", NOERROR, (unsigned)id);
        // The document stays open past this block because its icon may still be needed. It is
        // closed either after the icon was written or at the end of the function.
        if (NSFNoteOpen(db, id, 0, &viewDocument) == NOERROR) {
          char first[QX_ATTACHMENT_NAME_ROOM] = {};
          char copied[QX_ATTACHMENT_NEW_NAME_ROOM] = {};
          if (debug_level > 2) AddInLogMessageText("Resolved to generate inline", NOERROR);
          if (GetFirstFileAttachmentName(viewDocument, first) == NOERROR &&
              CopyAttachmentBackend(db, viewDocument, target, first, copied) == NOERROR)
            attachment = copied;
        }
      }
      // The table belongs to this function once ViewSelection has set it, and every branch above
      // comes through here.
      if (table != NULLHANDLE) IDDestroyTable(table);
    }
  }

  const char* named = file + (strncasecmp(file, "$File/", 6) == 0 ? 6 : 5);
  std::string display = nameText(import, named, strlen(named));
  _node* image = nullptr;
  // Goes along the siblings first and down only from the last one. An image followed by a span
  // with a text is visited as image, span, text; the first text found gives the display name and
  // ends the search.
  for (_node* n = l.anchor->first_child; n != nullptr; n = n->next != nullptr ? n->next : n->first_child) {
    if (isElement(n) && startNamed(n, "img")) {
      image = n;
      import->icon_supplied = strstr(attribute(n, "src").c_str(), "vwicn005.gif") != nullptr ? 1 : 0;
    } else if (n->type == type_text && n->end > n->start && import->lexer != nullptr &&
               n->end <= import->lexer->text_size) {
      display = nameText(import, import->lexer->text + n->start, n->end - n->start);
      break;
    }
  }
  writeFileHotspot(l, attachment, display, FileVariant::kImageView);
  // The hotspot is already open, so an icon written now lies inside it. Without an image in the
  // anchor the built-in icon is used; with one, the view document's "icon.gif" is used unless the
  // page's image was recognised as the icon.
  if (image == nullptr) {
    writeBuiltInIcon(l);
  } else if (!import->icon_supplied && viewDocument != NULLHANDLE) {
    note(l, GenerateCDRecordsFromGraphicAttachment(db, viewDocument, "icon.gif", 1, l.process, 0, 0, display.c_str(),
                                                   nullptr, 0, 0, nullptr));
    NOTEID id = 0;
    // The id must be read while the document is open, since the deletion below needs it. Clearing
    // the handle after the close keeps the last line of the function from closing it twice.
    NSFNoteGetInfo(viewDocument, _NOTE_ID, &id);
    NSFNoteClose(viewDocument);
    viewDocument = NULLHANDLE;
    if (ImportMayDeleteNotes(import)) {
      const STATUS st = NSFNoteDelete(db, id, 0x0200);
      // A failed deletion only loads its text into the session's message buffer. It does not reach
      // the link's status, so the import itself does not fail over it.
      if (st != NOERROR) {
        OSLoadString(NULLHANDLE, st, session->message2, QX_MESSAGE_BUFFER_SIZE);
      } else {
        AddInLogMessageText("HTML import: deleted the image note %X of the image view", NOERROR, (unsigned)id);
      }
    }
  }
  if (viewDocument != NULLHANDLE) NSFNoteClose(viewDocument);
  return true;
}

/* The link font text of a URL link: colour and decorations, cut between
 * words to 63 characters. */
void linkFontText(Link& l) {
  htmlimport_info* import = l.import;
  _node* a = l.anchor;
  // Returns an empty text for a property that is absent and a single space for one that is present
  // but empty, so the callers can tell the two apart. The value is copied before it is freed.
  auto style = [&](const char* name) -> std::string {
    DWORD allocated = 0;
    char* v = FindStyleValue(a, name, &allocated, import->rule_sets[0], import->rule_sets[1]);
    std::string out = v != nullptr ? std::string(v) : std::string();
    if (v != nullptr && allocated) MemFree(v);
    return v != nullptr ? (out.empty() ? std::string(" ") : out) : std::string();
  };
  std::string text = style("color");
  if (text.empty() || text == " ") text = attribute(a, "link");
  if (text.empty()) text = "Blue";
  const std::string decoration = style("text-decoration");
  // With no decoration given, a link is underlined. A decoration that is present but names neither
  // of the known ones adds nothing.
  if (decoration.empty()) {
    text += " +Underline";
  } else if (strcasecmp(decoration.c_str(), "none") == 0) {
    text += " -Underline -Strikethrough";
  } else {
    const bool underline = containsNoCase(decoration, "underline");
    if (underline) text += " +Underline";
    if (containsNoCase(decoration, "line-through")) {
      text += " +Strikethrough";
      // in_link is not yet raised for this anchor, so here it tells of the state before it.
      if (import->in_link && !underline) text += " -Underline";
    }
  }
  std::string size;
  if (ReadableCSSFontSize(style("font-size").c_str(), size)) {
    const double value = strtod(size.c_str(), nullptr);
    long points;
    if (containsNoCase(size, "px")) {
      // Pixels become points at 0.77 and are rounded: 20px gives 15.4 and so 15 points.
      points = (long)(value * 0.77 + 0.5);
    } else if (containsNoCase(size, "em") || containsNoCase(size, "pc")) {
      const double p = value * (containsNoCase(size, "pc") ? 12.0 : import->base_point_size);
      // An em is a multiple of the base size and a pc is 12 points. 1.5em on a base of 10 gives
      // 15; anything under 2 points is raised to 2.
      points = p < 2 ? 2 : (long)(p + 0.5);
    } else if (containsNoCase(size, "pt")) {
      points = (long)value;
    } else if (isalpha((unsigned char)size[0])) {
      points = PointSizeFromCSSConstant(import, size.c_str(), import->base_point_size);
    } else {
      points = strtol(size.c_str(), nullptr, 10);
    }
    char number[24];
    snprintf(number, sizeof number, " %ldpt", points);
    text += number;
  }
  const std::string fontStyle = style("font-style");
  if (containsNoCase(fontStyle, "normal")) {
    text += " -italic";
  } else if (containsNoCase(fontStyle, "italic")) {
    text += " +italic";
  }
  const std::string weight = style("font-weight");
  if (containsNoCase(weight, "normal") || containsNoCase(weight, "lighter")) {
    text += " -bold";
  } else if (containsNoCase(weight, "bold")) {
    text += " +bold";
  }
  if (text.size() > kLinkFontMax) {
    // Cuts at the last space at or before position 63, so a word such as "+bold" is dropped whole
    // rather than halved. Without a usable space the text is cut at 63.
    const size_t space = text.rfind(' ', kLinkFontMax);
    text.resize(space == std::string::npos || space == 0 ? kLinkFontMax : space);
  }
  snprintf(import->font_colour, sizeof import->font_colour, "%s", text.c_str());
}

/* A link address longer than a record holds: the link is left out with a
 * log line, its text is imported as plain text (the walk goes on into the
 * anchor's content). */
bool linkFits(Link& l, size_t length) {
  if (CDRESOURCE_DATA + length <= CD_RECORD_MAX) return true;
  AddInLogMessageText("HTML import: a link address of %lu bytes is longer than a record holds; the link is left out "
                      "and its text kept",
                      NOERROR, (unsigned long)length);
  return false;
}

/* Step 15: a URL hotspot. */
void urlLink(Link& l) {
  htmlimport_info* import = l.import;
  const std::string& h = l.href;
  const std::string base = import->base_path;
  std::string url;
  // A colon anywhere marks the address as complete, and it is kept as it is.
  if (h.find(':') != std::string::npos) {
    url = h;
  } else if (h.size() >= 1 && h[0] == '/' && (h.size() < 2 || h[1] != '/')) {
    // An address that already has the base path after its slash is kept; otherwise the base goes
    // in front. With base "apps/db.nsf", "/img/a" becomes "apps/db.nsf/img/a" and "/apps/db.nsf/x"
    // stays.
    url = strncasecmp(h.c_str() + 1, base.c_str(), base.size()) == 0 && !base.empty() ? h : base + h;
  } else if (!h.empty() && isalnum((unsigned char)h[0])) {
    url = base + h;
  } else {
    url = h;
  }
  // The URL is stored as all text is, in LMBCS.
  url = URLInLmbcs(import->session, url, import->charset_csid);
  // Checked again although the caller tested href, because the base path and the translation can
  // make the address longer.
  if (!linkFits(l, url.size())) return;
  linkFontText(l);
  const std::string display = cutBetweenCharacters(l.text.data(), l.text.size(), kPopupMax);
  const STATUS st = GenerateURLBeginFromReference(display.c_str(), (DWORD)display.size(), url.c_str(),
                                                  (DWORD)url.size(), l.process, 1);
  note(l, st);
  // After a failed begin neither the empty text, the target record nor in_link may follow, as
  // there is no open link for them to belong to.
  if (st != NOERROR) return;
  writeEmptyText(l.process, import);
  import->in_link = 1;
  if (!l.target.empty()) writeTarget(l);
}

}  // namespace

// Gathers the anchor's text and attributes, writes a named anchor if there is one, rewrites
// relative prefixes and then tries the link forms in order until one takes the address. The
// returned status is the last failure noted, or 0. When in_link is raised on return, the walk
// still has to close the link.
WORD ImportHTMLHotspot(chunkprocess_info* process, htmlimport_info* import, _node* anchor, WORD) {
  if (process == nullptr || import == nullptr || anchor == nullptr) return NOERROR;
  Link l{process, import, anchor, {}, {}, {}, {}, {}, {}};

  // 1, 2. The text and the attributes.
  l.text = linkText(import, anchor, &l.firstText);
  l.href = attribute(anchor, "href");
  if (startsNoCase(l.href, "~clipbrd.ncf")) l.href.erase(0, 12);
  // A script URL is no link: the anchor's text is imported unlinked.
  const bool hasHref = FindAttrValuePtr(anchor, "href") != nullptr && !LeaveOutScriptURL(l.href, "link");
  l.name = attribute(anchor, "name");
  l.title = attribute(anchor, "title");
  l.target = attribute(anchor, "target");

  // 3. The note's own UNID.
  const std::string unid = noteUnid(noteOf(process));

  // 4. The anchor part of a doclink.
  const size_t hash = l.href.find('#');
  // A lone "#" at the end gives no anchor part. Each "%20" in the part becomes a space; other
  // escapes stay as written.
  if (hash != std::string::npos && hash + 1 < l.href.size()) {
    std::string part = l.href.substr(hash + 1);
    for (size_t at; (at = part.find("%20")) != std::string::npos;) part.replace(at, 3, " ");
    l.anchorPart = part;
  }

  // 5. A named anchor. Its content stays in the document.
  if (!l.name.empty()) writeAnchor(l);

  // 6.
  process->number2 = process->number3 = process->number4 = 0;
  // Stops after a failed anchor record, without a usable address, and for an anchor without
  // content, unless its address names an attachment, which can be shown without any content.
  if (l.status != NOERROR || !hasHref || l.href.empty() ||
      (anchor->first_child == nullptr && !containsNoCase(l.href, "$FILE")))
    return (WORD)l.status;

  if (!linkFits(l, l.href.size())) return (WORD)l.status;

  // 7. Relative prefixes.
  if (!(import->editor_flags & HTMLIMPORT_EDITOR_CKEDITOR)) {
    // Leaves the last slash in place, so "../../x" becomes "/x" and the cases below see a path
    // from the root. The address cannot become empty, which the test of its first character relies
    // on.
    if (l.href.compare(0, 6, "../../") == 0) l.href.erase(0, 5);
  } else if (l.href.compare(0, 3, "../") == 0) {
    l.href.erase(0, 2);
  }

  // 8-15. The first case that applies.
  if (l.href[0] == '#') {
    // A link within the page becomes a text doclink to this note in its default view, with the
    // link's own text as the popup.
    const std::string anchorName = l.href.substr(1);
    writeDoclink(l, LINK_KIND_TEXT, replicaText(databaseOf(process)), defaultViewUnid(process, import), unid, l.text,
                 "*NONE*", anchorName);
  } else if (databasePath(l) || replicaLink(l) || xpagesAttachment(l, unid) || dollarFile(l, unid) ||
             imageView(l)) {
  } else {
    // Reached only when every case above returned false. Their order matters, since the first to
    // return true ends the search, even if its writing failed.
    urlLink(l);
  }
  import->current_node = nullptr;
  return (WORD)l.status;
}
