/*
 * Doclinks (xmldoclink.h): a link record becomes the opening of an anchor
 * whose URL leads back into the platform, to another document of the same
 * export, to an anchor of the current note, or wherever the caller's
 * QueryLinkData answer says; the stream walker adds the link icon.
 *
 * Texts that come from the note (server hints, anchor names) are
 * percent-encoded where they would end the attribute or break the markup.
 * The URL is assembled within the session's 4,096-byte URL text; a link
 * whose URL does not fit there is rendered as a broken link.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/render/xmldoclink.h"
#include "engine/render/xmltext.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/osmem.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU32;

namespace {

/* Offsets of a NOTELINK in host form (32-bit words in host order). */
constexpr size_t kLinkReplica = 0, kLinkView = 8, kLinkNote = 24;
/* The value of a note-reference list: type word, count, then the ids. */
constexpr DWORD kNoteRefFirst = 4;
constexpr size_t kUnidSize = 16;

const char* label(xmlproperties_info* r) {
  return ProductLabel(r != nullptr ? r->session : nullptr);
}

void trace(const char* text) {
  if (debug_level > 2) AddInLogMessageText("%s", NOERROR, text);
}

NOTELINK readNotelink(const char* p) {
  NOTELINK link{};
  link.File.Innards[0] = getU32(p, kLinkReplica);
  link.File.Innards[1] = getU32(p, kLinkReplica + 4);
  link.View.File.Innards[0] = getU32(p, kLinkView);
  link.View.File.Innards[1] = getU32(p, kLinkView + 4);
  link.View.Note.Innards[0] = getU32(p, kLinkView + 8);
  link.View.Note.Innards[1] = getU32(p, kLinkView + 12);
  link.Note.File.Innards[0] = getU32(p, kLinkNote);
  link.Note.File.Innards[1] = getU32(p, kLinkNote + 4);
  link.Note.Note.Innards[0] = getU32(p, kLinkNote + 8);
  link.Note.Note.Innards[1] = getU32(p, kLinkNote + 12);
  return link;
}

bool hasViewPart(const NOTELINK& link) { return (link.View.File.Innards[0] & 0xFFFF) != 0; }
bool hasNotePart(const NOTELINK& link) { return (link.Note.File.Innards[0] & 0xFFFF) != 0; }

void unidText(const UNID& id, char* out) {
  snprintf(out, 33, "%.8X%.8X%.8X%.8X", (unsigned)id.File.Innards[1], (unsigned)id.File.Innards[0],
           (unsigned)id.Note.Innards[1], (unsigned)id.Note.Innards[0]);
}

bool isEpub(const xmlproperties_info* r) { return r != nullptr && (r->flags_e & XMLE_PAGE_LINKS) != 0; }
bool isRelative(const xmlproperties_info* r) { return r != nullptr && (r->flags_b & XMLB_DOCLINKS_RELATIVE) != 0; }
bool inCollection(const xmlproperties_info* r) { return r != nullptr && r->collection != nullptr; }

const char* openString(const xmlproperties_info* r, int which) {
  static const char* const kDefaults[3] = {"?OpenDatabase", "?OpenView", "?OpenDocument"};
  return r != nullptr && r->open_strings[which] != nullptr ? r->open_strings[which] : kDefaults[which];
}

/* A NUL-terminated text of bounded room that remembers when something did
 * not fit; nothing is written once it overflowed. */
class Bounded {
 public:
  Bounded(char* buffer, size_t room) : buffer_(buffer), room_(room) {
    if (buffer_ != nullptr && room_ > 0) buffer_[0] = '\0';
    if (room_ == 0) overflow_ = true;
  }
  void add(const char* text, size_t n) {
    if (overflow_ || text == nullptr) return;
    if (length_ + n >= room_) {
      fail();
      return;
    }
    memcpy(buffer_ + length_, text, n);
    length_ += n;
    buffer_[length_] = '\0';
  }
  void add(const char* text) { add(text, text != nullptr ? strlen(text) : 0); }
  void add(const std::string& text) { add(text.data(), text.size()); }
  /* Counts n bytes that a writer put at the end of the text itself. */
  void appended(size_t n) {
    if (overflow_) return;
    if (length_ + n >= room_) {
      fail();
      return;
    }
    length_ += n;
  }
  void fail() {
    overflow_ = true;
    if (buffer_ != nullptr && room_ > 0) buffer_[length_ < room_ ? length_ : room_ - 1] = '\0';
  }
  void restart() {
    length_ = 0;
    overflow_ = room_ == 0;
    if (!overflow_) buffer_[0] = '\0';
  }
  size_t length() const { return length_; }
  bool overflow() const { return overflow_; }

 private:
  char* buffer_;
  size_t room_;
  size_t length_ = 0;
  bool overflow_ = false;
};

/* A note text in a URL: its UTF-8 form, with blanks as "%20" and what
 * could end the attribute or open markup, and every byte beyond ASCII,
 * percent-encoded (so "#my anchor ü" finds id="my anchor &uuml;"); "&" as
 * its entity. */
std::string urlText(const std::string& text) {
  const std::string utf8 = qxtext::LmbcsToUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    if (c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c < 0x20 || c >= 0x7F) {
      char code[4];
      snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += (char)c;
    }
  }
  return out;
}

/* What a link record carries. */
struct LinkRecord {
  bool hasLink = false;
  NOTELINK link{};
  std::string comment, hint, anchor;
};

/* A text of the record's variable part ending at its NUL or at the end. */
size_t textAt(const char* part, size_t from, size_t size, std::string* out) {
  const char* start = part + from;
  const void* nul = memchr(start, '\0', size - from);
  const size_t n = nul != nullptr ? (size_t)((const char*)nul - start) : size - from;
  out->assign(start, n);
  return n;
}

/* Comment, server hint and anchor of a CDLINK2 / CDLINKEXPORT2 tail. */
void readTail(const char* part, size_t size, LinkRecord* out) {
  if (size == 0) return;
  const size_t comment = textAt(part, 0, size, &out->comment);
  if (comment >= size) return;
  const size_t hint = textAt(part, comment + 1, size, &out->hint);
  if (comment + hint + 3 >= size) return;
  textAt(part, comment + hint + 2, size, &out->anchor);
}

/* A text of a CDRESOURCE: the given bytes up to a NUL among them. */
std::string boundedText(const char* p, size_t n) {
  const void* nul = memchr(p, '\0', n);
  return std::string(p, nul != nullptr ? (size_t)((const char*)nul - p) : n);
}

NOTEHANDLE currentNote(const xmlproperties_info* r) {
  if (r == nullptr || r->item == nullptr) return NULLHANDLE;
  return r->item->evaluation_note != NULLHANDLE ? r->item->evaluation_note : r->item->note;
}

/* Resolves a link index against the current note, then the item's own. */
bool linkByIndex(xmlproperties_info* r, WORD index, NOTELINK* link) {
  if (r->item == nullptr) return false;
  const NOTEHANDLE current = currentNote(r);
  STATUS st = current != NULLHANDLE ? GetNotelinkUsingLinkID(current, link, index, TRUE, TRUE) : ERR_NOT_FOUND;
  if (st != NOERROR && r->item->note != NULLHANDLE && r->item->note != current)
    st = GetNotelinkUsingLinkID(r->item->note, link, index, TRUE, TRUE);
  return st == NOERROR;
}

/* Reads the link record; an unknown record, a resource of another type,
 * a record too short for its fields or an index that cannot be resolved
 * leave the link broken (no NOTELINK, no texts). */
LinkRecord readLinkRecord(xmlproperties_info* r, const record_storage* node) {
  LinkRecord out;
  if (node == nullptr || node->data == nullptr) return out;
  const char* data = node->data;
  const size_t length = node->length;
  switch (node->signature) {
    case SIG_CDLINK2: {
      if (length < CDLINK2_SIZE) return out;
      if (!linkByIndex(r, getU16(data, CDLINK2_LINKID), &out.link)) return out;
      readTail(data + CDLINK2_SIZE, length - CDLINK2_SIZE, &out);
      out.hasLink = true;
      return out;
    }
    case SIG_CDLINKEXPORT2: {
      if (length < CDLINKEXPORT2_SIZE) return out;
      out.link = readNotelink(data + CDLINKEXPORT2_NOTELINK);
      readTail(data + CDLINKEXPORT2_TEXT, length - CDLINKEXPORT2_TEXT, &out);
      out.hasLink = true;
      return out;
    }
    case SIG_CDRESOURCE:
    case SIG_CDRESOURCE_FF71:
    case SIG_CDRESOURCE_FF78:
    case SIG_CDRESOURCE_FF5A: {
      if (length < CDRESOURCE_SIZE || getU16(data, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_NOTELINK) return out;
      const bool inline_ = (getU32(data, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_NOTELINKINLINE) != 0;
      const size_t anchor = getU16(data, CDRESOURCE_LENGTH1);
      const size_t server = getU16(data, CDRESOURCE_SERVERHINT);
      const size_t file = getU16(data, CDRESOURCE_FILEHINT);
      const size_t linkAt = CDRESOURCE_DATA + server + file;
      const size_t anchorAt = linkAt + (inline_ ? ODS_NOTELINK_SIZE : 2);
      if (anchorAt + anchor > length) return out;
      if (inline_) {
        out.link = readNotelink(data + linkAt);
      } else if (!linkByIndex(r, getU16(data, linkAt), &out.link)) {
        return out;
      }
      out.hint = boundedText(data + CDRESOURCE_DATA, server);
      out.comment = boundedText(data + CDRESOURCE_DATA + server, file);
      out.anchor = boundedText(data + anchorAt, anchor);
      out.hasLink = true;
      return out;
    }
    default: return out;
  }
}

/* The member number of the link's note among the collection's single-note
 * entries, from 1; 0 when it is not one of them. */
WORD collectionMember(const xmlproperties_info* r, const NOTELINK& link) {
  if (r->collection == nullptr) return 0;
  WORD count = 0;
  for (const ombry_collection* e = r->collection->FirstEntry; e != nullptr; e = e->Next) {
    ++count;
    if ((e->Flags & 0x1) != 0 && memcmp(&e->Link.Note, &link.Note, sizeof link.Note) == 0) return count;
    if (count == 0xFFFF) break;
  }
  return 0;
}

/* The server hint's common name as a URL prefix "/name/". */
std::string hintPrefix(const std::string& hint) {
  std::string name = hint;
  if (name.size() > 3 && strncasecmp(name.c_str(), "CN=", 3) == 0) name.erase(0, 3);
  const size_t slash = name.find('/');
  if (slash != std::string::npos) name.resize(slash);
  return "/" + urlText(name) + "/";
}

bool endsWithSlash(const char* text) {
  const size_t n = text != nullptr ? strlen(text) : 0;
  return n > 0 && text[n - 1] == '/';
}

bool nonEmpty(const char* text) { return text != nullptr && text[0] != '\0'; }

/* Kinds of link for the icon. */
enum LinkKind { kNone, kBroken, kDocument, kAnchor, kView, kDatabase };

struct IconSource {
  WORD icon = XML_LINK_ICON_DOCUMENT;
  std::string source;
  bool chosen = false;
  bool unwritten = false; /* no file where source points: the alternate text stands for it */
};

IconSource chooseIcon(xmlproperties_info* r, LinkKind kind) {
  IconSource out;
  if (kind == kNone) return out;
  out.chosen = true;
  const bool mime = r->mime_part != 0 && !r->local_symbols;
  const bool ics = (r->encoder_bits & XMLENC_ICS) != 0;
  const bool local = isEpub(r) || r->local_symbols;
  const char* cid = nullptr;
  switch (kind) {
    case kDocument: out.icon = XML_LINK_ICON_DOCUMENT; cid = "cid:_a_doclink"; break;
    case kAnchor: out.icon = XML_LINK_ICON_ANCHOR; cid = "cid:_an_anchorlink"; break;
    case kView: out.icon = XML_LINK_ICON_VIEW; cid = "cid:_a_viewlink"; break;
    case kDatabase: out.icon = XML_LINK_ICON_DATABASE; cid = "cid:_a_dblink"; break;
    default: out.icon = XML_LINK_ICON_BROKEN; break;
  }
  const char* file = XMLLinkIconFileName(out.icon);
  if (kind == kBroken) {
    out.source = local ? std::string("icons/") + file : std::string("/icons/actn116.gif");
    return out;
  }
  if (kind == kDocument && r->data_images > 1600) {
    out.source.clear();
  } else if (mime) {
    out.source = cid;
    *XMLLinkIconFlag(r, out.icon) = 1;
  } else if (ics) {
    out.source = file;
  } else if (local) {
    out.source = std::string("icons/") + file;
  } else {
    out.source = std::string("/icons/") + file;
  }
  return out;
}

/* The icon's image: a file written once per run, or a data URI. A file
 * that could not be written, or went to the image directory itself when
 * its "icons" folder could not be made, is not where the source points:
 * the link then shows the icon's alternate text, and one line says so. */
void iconImage(xmlproperties_info* r, LinkKind kind, IconSource* icon) {
  if (kind == kNone) return;
  const DWORD unwritten = 1u << icon->icon;
  if (r->link_icons_unwritten & unwritten) {
    icon->unwritten = true;
    return;
  }
  const bool wanted = kind == kAnchor || kind == kBroken ? r->local_symbols != 0
                                                         : r->local_symbols != 0 || r->data_images > 1600;
  DWORD* flag = XMLLinkIconFlag(r, icon->icon);
  if (!wanted || flag == nullptr || *flag != 0) return;
  if (r->data_images == 0 || r->data_images < XMLLinkIconBase64Length(icon->icon)) {
    const STATUS written = WriteXMLLinkIconFile(r, icon->icon, nullptr, 0);
    *flag = 1;
    const bool images = r->image_directory != nullptr && r->image_directory[0] != '\0';
    const bool local = icon->source.compare(0, 6, "icons/") == 0;
    if (r->capsule == 0 && local && (written != NOERROR || (images && !r->icons_directory_made))) {
      r->link_icons_unwritten |= unwritten;
      icon->unwritten = true;
      AddInLogMessageText("%s: The link icon '%s' cannot be had; the image is left out and its alternate text kept",
                          NOERROR, label(r), XMLLinkIconFileName(icon->icon));
    }
  } else {
    icon->source = std::string("data:image/gif;base64,") + XMLLinkIconBase64(icon->icon);
  }
}

/* The closing of a walker's link: the icon as an image and "</a>". */
void writeIcon(xmlproperties_info* r, const IconSource& icon, LinkKind kind, Bounded* html) {
  const std::string source = icon.chosen ? icon.source : std::string("/icons/doclink.gif");
  const bool cid = strncasecmp(source.c_str(), "cid:", 4) == 0;
  std::string alt;
  const char* s = source.c_str();
  if (stristr(s, "doclink") != nullptr) {
    alt = "doclink";
  } else if (stristr(s, "textlink") != nullptr) {
    alt = "anchor link";
  } else if (stristr(s, "dblink") != nullptr) {
    alt = "database link";
  } else if (stristr(s, "viewlink") != nullptr) {
    alt = "view link";
  } else if (kind == kBroken) {
    alt = "Broken link";
  } else if (strncasecmp(s, "data:", 5) == 0) {
    alt = "link";
  } else {
    const char* slash = strrchr(s, '/');
    alt = slash != nullptr ? slash + 1 : s;
  }
  alt += " icon";
  html->add("\" style=\"text-decoration:none;\">");
  if (icon.unwritten) {
    // The names the alternate texts come from are the icons' own.
    html->add(alt);
    html->add("</a>");
    return;
  }
  html->add("<img ");
  if (!cid) {
    html->add("src=\"");
    html->add(source);
    html->add("\" ");
  }
  html->add("alt=\"");
  html->add(alt);
  html->add(isEpub(r) ? "\"  style=\"border:none;\"" : "\" border=\"0\"");
  if (cid) {
    html->add(" src=");
    html->add(source);
  }
  html->add(isEpub(r) ? " /></a>" : "></a>");
}

}  // namespace

/* ---- DumpNotelink ---- */

STATUS DumpNotelink(const NOTELINK* link, char* output, WORD mode, WORD, xmlproperties_info* r, LONG* relative,
                    LONG bare, DWORD room) {
  if (output == nullptr || room == 0) return NOERROR;
  output[0] = '\0';
  if (link == nullptr) return NOERROR;
  Bounded out(output, room);
  char text[40];
  switch (mode) {
    case NOTELINK_DUMP_NOTE:
      unidText(link->Note, text);
      out.add(text);
      break;
    case NOTELINK_DUMP_REPLICA:
      snprintf(text, sizeof text, "%.8x%.8x", (unsigned)link->File.Innards[1], (unsigned)link->File.Innards[0]);
      out.add(text);
      break;
    case NOTELINK_DUMP_VIEW:
      unidText(link->View, text);
      out.add(text);
      break;
    case NOTELINK_DUMP_URL:
    case NOTELINK_DUMP_URL2: {
      if (relative != nullptr) *relative = 0;
      const bool epub = isEpub(r), collection = inCollection(r), rel = isRelative(r);
      const bool view = hasViewPart(*link), note = hasNotePart(*link);
      char replica[17];
      snprintf(replica, sizeof replica, "%.8X%.8X", (unsigned)link->File.Innards[1], (unsigned)link->File.Innards[0]);
      // "none" stands for an empty Extension= and is never written.
      const char* extension = r != nullptr && strcasecmp(r->link_extension, "none") != 0 ? r->link_extension : "";
      if (rel) {
        if (!view && !note && (link->Note.File.Innards[1] & 0xFFFF) == 0) {
          out.add(replica);
          if (!collection && extension[0] != '\0') {
            out.add(extension);
            break;
          }
        }
      } else if (r != nullptr && r->base_path[0] != '\0' &&
                 memcmp(&link->File, &XMLReplicaInfo(r).ID, sizeof link->File) == 0 &&
                 !(r->flags_a & XMLA_RAISE_LINK_DOC) && !collection) {
        out.add("/");
        out.add(r->base_path);
      } else if (!epub && !collection) {
        if (bare) {
          out.add(replica);
        } else {
          out.add("__");
          out.add(replica);
          out.add(".nsf");
        }
      }
      if (!view && !note) {
        if (!bare) out.add(openString(r, 0));
        break;
      }
      if (!epub && !collection && !rel) out.add("/");
      if (!epub && !collection) {
        if ((link->View.File.Innards[0] & 0xFFFF) == 0 && (link->View.File.Innards[1] & 0xFFFF) == 0) {
          out.add("0");
        } else {
          unidText(link->View, text);
          out.add(text);
        }
      }
      if (!note) {
        if (!bare) out.add(openString(r, 1));
        break;
      }
      if (!epub && !collection) out.add("/");
      unidText(link->Note, text);
      out.add(text);
      if (epub || collection) {
        const char* ext = r != nullptr ? r->link_extension : "";
        if (ext[0] == '\0') {
          out.add(".html");
        } else if (strcasecmp(ext, "none") != 0) {
          out.add(ext);
        }
      } else if (!bare) {
        out.add(openString(r, 2));
      }
      break;
    }
    default: break;
  }
  if (out.overflow()) {
    output[0] = '\0';
    return ERR_TOO_BIG;
  }
  return NOERROR;
}

/* ---- NotelinkIsCurrentNote ---- */

LONG NotelinkIsCurrentNote(NOTEHANDLE note, const NOTELINK* link) {
  if (note == NULLHANDLE || link == nullptr) return 0;
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  if (memcmp(&oid.Note, &link->Note.Note, sizeof oid.Note) == 0) return 1;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "$KeepSent", 9, &item, &type, &value, &length) != NOERROR) return 0;
  if (type != TYPE_NOTEREF_LIST) return 0;
  // The type word, a count and at least one whole reference.
  if (length < kNoteRefFirst + kUnidSize) return 0;
  const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
  if (bytes == nullptr) return 0;
  bytes += value.block;
  LONG answer = 0;
  if (getU16(bytes, 2) > 0 && getU32(bytes, kNoteRefFirst + 8) == link->Note.Note.Innards[0] &&
      getU32(bytes, kNoteRefFirst + 12) == link->Note.Note.Innards[1])
    answer = 1;
  OSUnlockObject(value.pool);
  return answer;
}

/* ---- QueryLinkData ---- */

int QueryLinkData(xmlproperties_info* r, WORD linkKind, const char* replicaText, const char* viewText,
                  const char* noteText, const char* comment, const char* serverHint, const char* anchor,
                  XMLLinkAnswer* answer) {
  XMLLinkAnswer local{};
  if (answer == nullptr) answer = &local;
  *answer = XMLLinkAnswer{};
  if (r == nullptr) return 0;
  const char* unused = r->session != nullptr ? r->session->message1 : "";
  int result = 0;
  if (r->collection != nullptr) {
    OmbryCollection* c = r->collection;
    result = c->RaiseQueryLinkData(unused, 0, linkKind, replicaText, viewText, noteText, comment, serverHint, anchor);
    answer->kind = c->EventReturnCode;
    for (int i = 0; i < 3; ++i) answer->texts[i] = c->EventReturnString[i];
  } else if (r->chunk != nullptr) {
    OmbryRTChunk* chunk = r->chunk;
    result = chunk->RaiseQueryLinkData(unused, 0, linkKind, replicaText, viewText, noteText, comment, serverHint,
                                       anchor);
    answer->kind = chunk->link_kind;
    for (int i = 0; i < 3; ++i) answer->texts[i] = chunk->event_strings[i];
  }
  return result;
}

/* ---- ProcessXMLDoclink ---- */

namespace {

/* The URL of the link by the caller's QueryLinkData answer; the parts for
 * the icon are the texts passed. */
void urlByEvent(xmlproperties_info* r, const LinkRecord& lr, const char* path, Bounded* href, bool* view,
                bool* note) {
  while (*path == '/') ++path;
  std::string replica(path), viewText, noteText;
  bool hasView = false, hasNote = false;
  size_t slash = replica.find('/');
  if (slash != std::string::npos) {
    viewText = replica.substr(slash + 1);
    replica.resize(slash);
    hasView = true;
    slash = viewText.find('/');
    if (slash != std::string::npos) {
      noteText = viewText.substr(slash + 1);
      viewText.resize(slash);
      hasNote = true;
    }
  }
  if (hasNote && noteText.size() > 32) noteText.resize(32);
  if (!hasNote && hasView && viewText.size() > 32) viewText.resize(32);
  XMLLinkAnswer answer{};
  QueryLinkData(r, 0, replica.c_str(), hasView ? viewText.c_str() : nullptr, hasNote ? noteText.c_str() : nullptr,
                lr.comment.c_str(), lr.hint.c_str(), lr.anchor.c_str(), &answer);
  if (answer.kind == 4 || answer.kind == 2) {
    href->add(answer.texts[0]);
  } else if (answer.kind == 0) {
    const char* directory = r->link_url_directory;
    if (directory != nullptr) href->add(directory);
    if (!(nonEmpty(directory) && endsWithSlash(directory))) href->add("/");
    href->add(answer.texts[0]);
    if (hasNote) {
      href->add("/");
      href->add(answer.texts[1]);
      href->add("/");
      href->add(answer.texts[2]);
      href->add(openString(r, 2));
    } else if (hasView) {
      href->add("/");
      href->add(answer.texts[1]);
      href->add(openString(r, 1));
    } else {
      href->add(openString(r, 0));
    }
  }
  if (r->collection == nullptr && !lr.anchor.empty()) {
    href->add("#");
    href->add(urlText(lr.anchor));
  }
  *view = hasView;
  *note = hasNote;
}

}  // namespace

STATUS ProcessXMLDoclink(xmlproperties_info* r, WORD, WORD, int showIcon, LONG* currentNoteOut) {
  if (r == nullptr || r->session == nullptr) return NOERROR;
  LSXLsiSession* s = r->session;
  trace("PrXMLDoclink - IN");
  STATUS st = NOERROR;
  if (r->link_start != nullptr) st = CloseXMLAutoLink(r);

  // The whole anchor opening is assembled first and written at once.
  std::string html = "<a href=\"";
  char* url = s->message1;
  memset(url, 0, 100);

  LinkRecord lr = readLinkRecord(r, r->current_record);
  LinkKind kind = kNone;
  bool broken = !lr.hasLink;
  char hrefText[XML_URL_SIZE];
  Bounded href(hrefText, sizeof hrefText);

  if (!broken && !lr.anchor.empty() && !(r->encoder_bits & XMLENC_ICS) &&
      NotelinkIsCurrentNote(currentNote(r), &lr.link)) {
    href.add("#");
    href.add(urlText(lr.anchor));
    if (currentNoteOut != nullptr) *currentNoteOut = 1;
    kind = kAnchor;
  } else if (!broken) {
    Bounded path(url, XML_URL_SIZE);
    const bool epub = isEpub(r);
    WORD member = 0;
    if (r->collection != nullptr && r->capsule == 1) {
      // A document of the capsule is an anchor of this very output,
      // relative links or not.
      member = collectionMember(r, lr.link);
    } else if (isRelative(r)) {
    } else if (r->collection != nullptr) {
      member = collectionMember(r, lr.link);
    } else if (!lr.hint.empty()) {
      path.add(hintPrefix(lr.hint));
    } else {
      path.add("//");
    }
    const size_t prefixLength = path.length();
    bool dotted = false;
    if (epub && member == 0) {
      path.restart();
      path.add("javascript:alert('Linked document not included in collection');");
    } else if (member != 0 && r->capsule == 1) {
      char capsule[32];
      snprintf(capsule, sizeof capsule, "#capsuleDoc%u", (unsigned)member);
      path.restart();
      path.add(capsule);
    } else {
      // One file per document (capsules 0 and 2): the prefix names the
      // target's file beside this one.
      if (r->collection != nullptr && r->capsule != 1 && nonEmpty(r->collection_prefix)) path.add(r->collection_prefix);
      if (!path.overflow()) {
        LONG relative = 0;
        const size_t at = path.length();
        if (DumpNotelink(&lr.link, url + at, NOTELINK_DUMP_URL, r->markup_mode, r, &relative, 1,
                         (DWORD)(XML_URL_SIZE - at)) != NOERROR) {
          path.fail();
        } else {
          path.appended(strlen(url + at));
        }
      }
      if (isRelative(r) && strchr(url, '/') == nullptr && strchr(url, '.') != nullptr) dotted = true;
    }

    bool view = false, note = false;
    if (path.overflow()) {
      broken = true;
    } else if (r->flags_a & XMLA_RAISE_LINK_DOC) {
      urlByEvent(r, lr, url + (prefixLength <= path.length() ? prefixLength : 0), &href, &view, &note);
    } else {
      const char* directory = r->link_url_directory;
      bool directoryWritten = false;
      if (!epub && directory != nullptr && r->capsule == 0) {
        href.add(directory);
        directoryWritten = directory[0] != '\0';
      }
      if (directoryWritten && endsWithSlash(directory) && url[0] == '/') {
        href.add(url + 1);
      } else {
        if (directoryWritten && !endsWithSlash(directory)) href.add("/");
        href.add(url);
      }
      if (epub || r->collection != nullptr) {
        note = true;
      } else {
        view = hasViewPart(lr.link);
        note = hasNotePart(lr.link);
      }
      if (!lr.anchor.empty() && r->capsule == 0) {
        href.add("#");
        href.add(urlText(lr.anchor));
      }
    }
    if (!broken) {
      if (note || (dotted && lr.link.Note.File.Innards[0] != 0)) {
        kind = lr.anchor.empty() ? kDocument : kAnchor;
      } else if (view || (dotted && lr.link.View.File.Innards[0] != 0)) {
        kind = kView;
      } else if (dotted) {
        kind = kDatabase;
      } else if (r->mime_part != 0 && !r->local_symbols) {
        // A link to a database in mail: its icon travels with the message,
        // as the document and view links' do.
        kind = kDatabase;
      }
    }
  }

  if (!broken && href.overflow()) {
    broken = true;
  }
  if (broken && lr.hasLink) {
    AddInLogMessageText("%s: A doclink's URL does not fit in %u bytes; it is rendered as a broken link", NOERROR,
                        label(r), (unsigned)XML_URL_SIZE);
    lr = LinkRecord{};
  }
  if (broken) {
    kind = kBroken;
    html += "/";
  } else {
    html.append(hrefText, href.length());
  }

  IconSource icon = chooseIcon(r, kind);
  iconImage(r, kind, &icon);

  if (st == NOERROR) st = AppendXMLText(r, html.data(), (DWORD)html.size());
  if (st == NOERROR && !lr.comment.empty()) {
    st = AppendXMLText(r, "\" title=\"", 9);
    if (st == NOERROR) CopyTranslatedText(r, lr.comment.data(), (WORD)std::min<size_t>(lr.comment.size(), 0xFFFF),
                                          nullptr, 1, 0, 0);
  }
  if (st == NOERROR) {
    if (showIcon) {
      char closing[XML_URL_SIZE];
      Bounded tail(closing, sizeof closing);
      writeIcon(r, icon, kind, &tail);
      st = AppendXMLText(r, closing, (DWORD)tail.length());
    } else {
      st = AppendXMLText(r, "\">", 2);
    }
  }
  trace("PrXMLDoclink - OUT");
  return st;
}
