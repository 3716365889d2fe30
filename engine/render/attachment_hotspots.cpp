/*
 * File attachment hotspots: what an attachment of the rich text becomes in
 * the output by AttachmentHandling=: nothing (IGNORE), a link to the web
 * server's copy (the default), the file saved to disk with a link to it
 * (DISK), its name (NAME), or a reference to the MIME part or icon that
 * the MIME writer supplies (REF). The icon graphic inside the hotspot is
 * rendered afterwards by the graphic renderer, which closes the caption
 * frame opened here.
 *
 * Attachment names come from mail: before a disk path is made of one it
 * is cut to its last path component, so no name can write or delete a
 * file outside the attachment directory. Names the caller answers through
 * RaiseNamesEvent= are the caller's and are used as given.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/render/xml_blocks.h"
#include "engine/render/xml_chars.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmlimages.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/attachments.h"
#include "engine/session/debug_level.h"
#include "engine/session/output_files.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "engine/session/qxtext.h"
#include "engine/session/url_text.h"
#include "platform/cdrecords.h"
#include "platform/nsfitem.h"
#include "platform/osenv.h"
#include "qxplenimar/md5.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;

namespace {

const char kTag[] = "attachment_hotspots";

/* Attachment modes. */
const WORD kIgnore = 0;
const WORD kDisk = 2;
const WORD kName = 4;
const WORD kRef = 8;
/* Option bits. */
const DWORD kSuppressAttachments = 0x20;  /* C */
const DWORD kUseAttachCaption = 0x200;    /* F */
const DWORD kCaptionFigure = 0x400;       /* F */
const DWORD kAttachmentMD5AsName = 0x8;   /* F */
const DWORD kUseFileReference = 0x40;     /* F */
const DWORD kAttachmentLinks = 0x2000;    /* E */
const DWORD kUNIDAsFolder = 0x800;        /* G */
const DWORD kUNIDAsPrefix = 0x1000;       /* G */
const DWORD kRaiseFileNames = 0x400;      /* G */
/* Room of a disk path and URL, with the NUL. */
const size_t kPathRoom = XML_IMAGE_NAME_SIZE;

const char* programName(const xmlproperties_info* r) {
  return ProductLabel(r->session);
}

STATUS append(xmlproperties_info* r, std::string_view text) {
  return AppendXMLText(r, text.data(), (DWORD)text.size());
}

/* The wrapper texts of UseAttachCaption=. */
struct wrappers {
  const char* link_style = "";
  const char* caption = "";
};

wrappers wrappersOf(const xmlproperties_info* r) {
  wrappers w;
  if (!(r->flags_f & kUseAttachCaption)) return w;
  if (r->flags_f & kCaptionFigure) {
    w.link_style = " style=\"color:black;text-decoration:none;\"";
    w.caption = "<figure class=\"RTAttach\" style=\"float:left;text-align:center;font-family:Arial;font-size:9pt;;"
                "border:none:0px;margin:0px;\">";
  } else {
    w.link_style = " style=\"display:block;color:black;text-decoration:none;\"";
    w.caption = "<table class=\"RTAttach\" cellspacing=\"0\" style=\"font-family:Arial;font-size:9pt;\"><tr><td "
                "style=\"padding:0px;text-align:center;\">";
  }
  return w;
}

/* The note whose attachments the hotspot names. */
NOTEHANDLE currentNote(const xmlproperties_info* r) {
  if (r->item == nullptr) return NULLHANDLE;
  return r->item->evaluation_note != NULLHANDLE ? r->item->evaluation_note : r->item->note;
}

/* Copies at most 255 bytes of a stored name, cut between whole characters. */
void copyName(const char* text, size_t length, char* out) {
  // The buffer is a C string: a character stored with a zero trail byte
  // goes in the form without one.
  const std::string name = qxtext::CStringForm(std::string_view(text, length));
  const size_t used = qxtext::CutBytes(name, XML_ATTACHMENT_NAME_SIZE - 1);
  memcpy(out, name.data(), used);
  out[used] = '\0';
}

/* The escaped form of a name into out (XML_ATTACHMENT_ESCAPED_SIZE bytes):
 * escaped in the session's message text, then copied whole or cut before
 * an entity that would not fit. */
void escapeName(xmlproperties_info* r, const char* name, char* out, int raw) {
  char* work = r->session->message3;
  work[0] = '\0';
  CopyTranslatedTextToBuffer(r, name, (WORD)strlen(name), nullptr, work, 1, 0, 0, raw, 0);
  size_t n = strnlen(work, sizeof r->session->message3);
  if (n >= XML_ATTACHMENT_ESCAPED_SIZE) {
    n = XML_ATTACHMENT_ESCAPED_SIZE - 1;
    const char* amp = static_cast<const char*>(memrchr(work, '&', n));
    if (amp != nullptr && memchr(amp, ';', (size_t)(work + n - amp)) == nullptr) n = (size_t)(amp - work);
  }
  memcpy(out, work, n);
  out[n] = '\0';
  work[0] = '\0';
}

/* Writes the name escaped as text at the write position. */
STATUS writeNameText(xmlproperties_info* r, const char* name, int raw) {
  if (name[0] == '\0') return NOERROR;
  STATUS st = EnsureXMLRoom(r, 1);
  if (st == NOERROR)
    st = CopyTranslatedTextToBuffer(r, name, (WORD)strlen(name), nullptr, r->write_position, 1, 0, 0, raw, 1);
  r->write_position = r->buffer + MeasureXMLText(r);
  return st;
}

/* The record after the hotspot's CDHOTSPOTEND, or NULL when it has none
 * (end set to NULL too). */
record_storage* hotspotEnd(record_storage* begin) {
  for (record_storage* n = xmlblocks::next(begin); n != nullptr; n = xmlblocks::next(n))
    if (n->signature == SIG_CDHOTSPOTEND) return n;
  return nullptr;
}

/* The extension of a name from its last '.', with the dot; "" without. */
std::string_view extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

/* Notes the anchor this call opened, for re-opening after a nested walk
 * closed it, and puts its closing tag on the stack. */
STATUS openAnchor(xmlproperties_info* r, hotspotcall_info* call, DWORD begin) {
  const DWORD end = XMLHotspotTextEnd(r);
  if (!call->start_set) {
    call->start = begin;
    call->start_set = true;
  }
  call->anchor_end_set = true;
  call->anchor_end = end;
  call->anchor_begin = begin;
  if (begin <= end && r->buffer[begin] == '<') {
    call->anchor_markup.assign(r->buffer + begin, end - begin);
  } else {
    call->anchor_markup.clear();
  }
  if (PushXMLStack(r, 0, "</a>") == nullptr) return ERR_MEMORY;
  call->anchor_open = true;
  call->popup = false;
  return NOERROR;
}

/* "<i>(<message>'<name>')</i>" with a name already escaped. */
STATUS writeReference(xmlproperties_info* r, const char* preset, const char* name) {
  const char* message = r->see_attached != nullptr ? r->see_attached : preset;
  std::string text = "<i>(";
  text += message;
  text += "'";
  text += name;
  text += "')</i>";
  return append(r, text);
}

/* ---- the modes ---- */

STATUS defaultMode(xmlproperties_info* r, hotspotcall_info* call, const wrappers& w) {
  r->attachment_hotspot_open = 1;
  char unid[33];
  XMLNoteUNIDText(r, unid);
  const char* file = r->attachment_file_name;
  if ((r->flags_e & XMLE_PAGE_LINKS) && r->inplace_attachment_url == nullptr) {
    // EPUB: the icon as an image named after the file; no link.
    std::string image = file;
    const std::string_view displayExt = extensionOf(r->attachment_display_name);
    const std::string_view fileExt = extensionOf(file);
    if (!displayExt.empty() && (fileExt.empty() || !equalNoCase(fileExt, displayExt))) image += displayExt;
    const std::string_view last = extensionOf(image);
    if (!last.empty() && !equalNoCase(last, ".gif")) image.resize(image.size() - last.size());
    image += ".gif";
    STATUS st = append(r, "<img src=\"");
    if (st == NOERROR) st = append(r, unid);
    if (st == NOERROR) st = append(r, "/");
    if (st == NOERROR) st = AppendXMLAttributeURL(r, image.data(), image.size());
    if (st == NOERROR) st = append(r, "\" alt=\"");
    if (st == NOERROR) st = writeNameText(r, r->attachment_display_name, 0);
    if (st == NOERROR) st = append(r, "\" style=\"border:none;\" />");
    return st;
  }
  std::string base;
  if (r->inplace_attachment_url != nullptr) {
    base = r->inplace_attachment_url;
  } else {
    base = DataRelativeURLPath(r->item != nullptr && r->item->database_path != nullptr ? r->item->database_path : "");
  }
  STATUS status = NOERROR;
  if (r->file_names_field != nullptr && r->file_names_field[0] != '\0' && r->item != nullptr &&
      r->item->note != NULLHANDLE)
    status = NSFItemAppendTextList(r->item->note, r->file_names_field, file, (WORD)strlen(file), TRUE);
  STATUS st = append(r, w.caption);
  const DWORD begin = XMLHotspotTextEnd(r);
  std::string open = "<a href=\"";
  open += base;
  open += "/0/";
  open += unid;
  open += "/$FILE/";
  if (st == NOERROR) st = append(r, open);
  if (st == NOERROR) st = append(r, r->attachment_file_escaped);
  if (st == NOERROR) st = append(r, "\">");
  if (st == NOERROR) st = openAnchor(r, call, begin);
  return st != NOERROR ? st : status;
}

/* A path or URL of at most 511 characters under assembly. */
struct pathtext {
  std::string text;
  bool overflow() const { return text.size() > kPathRoom - 1; }
};

STATUS diskMode(xmlproperties_info* r, hotspotcall_info* call, const wrappers& w) {
  r->attachment_hotspot_open = 1;
  LSXLsiSession* s = r->session;
  char unid[33];
  XMLNoteUNIDText(r, unid);
  char* pathBlock = static_cast<char*>(OmbryAllocatePtr(s, __LINE__, kTag, kPathRoom, TRUE));
  char* urlBlock = static_cast<char*>(OmbryAllocatePtr(s, __LINE__, kTag, kPathRoom, TRUE));
  auto giveBack = [&] {
    OmbryDeallocatePtr(s, pathBlock);
    OmbryDeallocatePtr(s, urlBlock);
  };
  if (pathBlock == nullptr || urlBlock == nullptr) {
    giveBack();
    return ERR_MEMORY;
  }
  if (r->attachment_url == nullptr) {
    r->attachment_url = OmbryAllocatePtrAndCopy(s, __LINE__, kTag, ".", 0);
    if (r->attachment_url == nullptr) {
      giveBack();
      return ERR_MEMORY;
    }
  }
  const bool givenDirectory = r->attachment_directory != nullptr && r->attachment_directory[0] != '\0';
  if (givenDirectory && r->attachment_directory_made == 0)
    r->attachment_directory_made = MakeDirectoryIfNecessary(r->attachment_directory) ? 1 : -1;
  const std::string name = r->attachment_display_name[0] != '\0' ? r->attachment_display_name
                                                                  : r->attachment_file_name;
  auto plainName = [&](STATUS st) {
    giveBack();
    const STATUS written = writeNameText(r, name.c_str(), 0);
    return written != NOERROR ? written : st;
  };
  if (givenDirectory && r->attachment_directory_made < 0) return plainName(NOERROR);

  std::string d = givenDirectory ? r->attachment_directory : XMLTemporaryDirectory(r);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const char* v = r->attachment_url;
  std::string lv = qxtext::StartsWithDrive(v) ? "file://" : "";
  lv += v;
  if (v[0] != '\0') lv += "/";

  // The file's name on disk: its last path component only.
  // The file system names its files in UTF-8: the file gets the name in
  // that set, and the link is that name, URL-encoded.
  char safe[XML_ATTACHMENT_NAME_SIZE];
  XMLDiskFileName(r->attachment_file_name, strlen(r->attachment_file_name), "attachment", safe, sizeof safe);
  char safeEscaped[XML_ATTACHMENT_ESCAPED_SIZE];
  snprintf(safeEscaped, sizeof safeEscaped, "%s", XMLFileNameURL(safe).c_str());

  STATUS status = NOERROR;
  pathtext p, u;
  char digest[33] = "";
  const NOTEHANDLE note = currentNote(r);
  if ((r->flags_f & kAttachmentMD5AsName) &&
      (status = MD5HashFromAttachment(note, digest, r->attachment_file_name, nullptr)) == NOERROR) {
    p.text = d + "/" + digest;
    u.text = lv + digest;
    const std::string_view ext = extensionOf(safe);
    if (!ext.empty()) {
      p.text += ext;
      u.text += extensionOf(safeEscaped);
    } else {
      p.text += std::string("_") + safe;
      u.text += std::string("_") + safeEscaped;
    }
  } else {
    p.text = d + "/";
    u.text = lv;
    if (r->flags_g & kUNIDAsFolder) {
      const std::string folder = d + "/" + unid;
      if (folder.size() < kPathRoom) MakeDirectoryIfNecessary(folder.c_str());
      p.text = folder + "/";
      u.text += std::string(unid) + "/";
    } else if (r->flags_g & kUNIDAsPrefix) {
      p.text += std::string(unid) + "_";
      u.text += std::string(unid) + "_";
    }
    p.text += safe;
    u.text += safeEscaped;
  }
  if (p.overflow() || u.overflow()) {
    AddInLogMessageText("%s: The %s of attachment '%s' would exceed %d characters; it is not saved", ERR_NOT_FOUND,
                        programName(r), p.overflow() ? "file path" : "URL", name.c_str(), (int)kPathRoom - 1);
    return plainName(ERR_NOT_FOUND);
  }
  snprintf(pathBlock, kPathRoom, "%s", p.text.c_str());
  snprintf(urlBlock, kPathRoom, "%s", u.text.c_str());

  const bool found = note != NULLHANDLE && FileAttachmentExistsFromInternal(note, r->attachment_file_name, 0, 0);
  const STATUS lookup = found ? NOERROR : ERR_ITEM_NOT_FOUND;

  if (r->flags_g & kRaiseFileNames) {
    std::string kind = "File";
    const char* slash = strrchr(pathBlock, '/');
    const char* dot = strrchr(pathBlock, '.');
    if (dot != nullptr && (slash == nullptr || dot > slash)) kind += std::string(",") + (dot + 1);
    if (strcmp(r->attachment_file_name, r->attachment_display_name) != 0 && r->attachment_display_name[0] != '\0')
      kind += std::string(",") + r->attachment_display_name;
    if (RaiseXMLQueryExportNames(r, kind.c_str(), pathBlock, urlBlock, kPathRoom) != NOERROR)
      return plainName(ERR_NOT_FOUND);
    char prefix[kPathRoom];
    for (size_t i = 1; pathBlock[i] != '\0'; ++i) {
      if (pathBlock[i] != '/') continue;
      memcpy(prefix, pathBlock, i);
      prefix[i] = '\0';
      MakeDirectoryIfNecessary(prefix);
    }
  }
  STATUS extracted = NOERROR;
  if (found && pathBlock[0] != '\0') {
    if (debug_level != 0) AddInLogMessageText("DBG: Saving attachment to '%s'", NOERROR, pathBlock);
    extracted = OutputFoldersSafe(d.c_str(), pathBlock)
                    ? ExtractFileGivenName(note, r->attachment_file_name, pathBlock, d.c_str())
                    : ERR_CREATE;
  }
  if (status == NOERROR) status = lookup;
  if (extracted != NOERROR) status = extracted;

  STATUS st = NOERROR;
  if (r->flags_f & kUseFileReference) {
    st = writeReference(r, "Attached file: ", r->attachment_display_escaped);
    giveBack();
    return st != NOERROR ? st : status;
  }
  st = append(r, w.caption);
  const DWORD begin = XMLHotspotTextEnd(r);
  if (st == NOERROR) st = append(r, "<a href=\"");
  // The URL is LMBCS (an answered one as the caller gave it): a character
  // beyond ASCII leaves percent-encoded in UTF-8 first, so that the marks
  // below are only ever ASCII characters, never a trail byte.
  std::string converted;
  const std::string_view link = URLForOutputView(s, urlBlock, strlen(urlBlock), &converted);
  std::string url;
  for (const char c : link) {
    if ((r->flags_b & XMLB_URL_ENCODE_NAMES) && c == '\\') {
      url += '/';
    } else if ((r->flags_b & XMLB_URL_ENCODE_NAMES) && c == ' ') {
      url += "%20";
    } else if (c == '"' || c == '<' || c == '>') {
      // Only an answered URL can hold these: they must not end the
      // attribute.
      url += c == '"' ? "%22" : c == '<' ? "%3C" : "%3E";
    } else {
      url += c;
    }
  }
  if (st == NOERROR) st = append(r, url);
  if (st == NOERROR) st = append(r, "\"");
  if (st == NOERROR) st = append(r, w.link_style);
  if (st == NOERROR) st = append(r, ">");
  if (st == NOERROR) st = openAnchor(r, call, begin);
  if (st == NOERROR && (r->attachment_graphic != nullptr || r->attachment_text_in_link)) {
    char* scratch = s->message2;
    scratch[0] = '\0';
    CopyTranslatedTextToBuffer(r, name.c_str(), (WORD)name.size(), nullptr, scratch, 1, 0, 0, 0, 0);
    const std::string escaped = scratch;
    scratch[0] = '\0';
    if (r->attachment_graphic != nullptr) {
      std::string img = "<img src=\"";
      img += r->attachment_graphic;
      img += "\" alt=\" " + escaped + " \" border=\"0\">";
      st = append(r, img);
    }
    if (st == NOERROR && r->attachment_text_in_link) st = append(r, escaped);
  }
  giveBack();
  return st != NOERROR ? st : status;
}

STATUS nameMode(xmlproperties_info* r) {
  r->attachment_hotspot_open = 1;
  if (r->flags_d & XMLD_LOG_IMPROVEMENTS) ++r->clear_break_count;
  const char* message = r->see_attached != nullptr ? r->see_attached : "See attached file: ";
  STATUS st = append(r, std::string("<i>(") + message + "'");
  if (st == NOERROR) st = writeNameText(r, r->attachment_display_name, 1);
  if (st == NOERROR) st = append(r, "')</i>");
  return st;
}

STATUS refMode(xmlproperties_info* r, const wrappers& w) {
  r->attachment_hotspot_open = 1;
  const bool mime = r->mime_part != 0;
  const bool links = (r->flags_e & kAttachmentLinks) != 0;
  const bool improvements = (r->flags_d & XMLD_LOG_IMPROVEMENTS) != 0;
  const char* display = r->attachment_display_escaped;
  auto anchor = [&] {
    std::string text = w.caption;
    text += "<a href=\"";
    text += r->attachment_file_escaped;
    text += "\" title=\"";
    text += display;
    text += "\"";
    text += w.link_style;
    text += ">";
    return text;
  };
  char icon[XML_ATTACHMENT_ESCAPED_SIZE + 96];
  if (mime && !links) {
    ++r->attachment_counter;
    if (improvements) ++r->clear_break_count;
    return writeReference(r, "Attached file: ", display);
  }
  if (mime && (r->flags_e & XMLE_XPAGE)) {
    ++r->attachment_counter;
    if (improvements) ++r->clear_break_count;
    std::string text = anchor();
    if (!(r->flags_f & kUseAttachCaption)) {
      if (r->encoder_bits & XMLENC_ICS) {
        snprintf(icon, sizeof icon, "<img border=\"0\" alt=\"%s\" src=\"ATTIMG_%d.gif\"></a>", display,
                 r->attachment_counter);
      } else {
        snprintf(icon, sizeof icon, "<img border=\"0\" alt=\"%s\" src=cid:ATTIMG_%d></a>", display,
                 r->attachment_counter);
      }
      text += icon;
    }
    return append(r, text);
  }
  if (links && !mime) {
    ++r->attachment_counter;
    std::string text = anchor();
    if (r->encoder_bits & XMLENC_ICS_NO_IMAGES) {
      snprintf(icon, sizeof icon, "<img border=\"0\" alt=\"%s\" src=\"cid:ATTIMG_%d\"></a>", display,
               r->attachment_counter);
    } else {
      snprintf(icon, sizeof icon, "<img border=\"0\" alt=\"%s\" src=\"ATTIMG_%d.gif\"></a>", display,
               r->attachment_counter);
    }
    text += icon;
    return append(r, text);
  }
  if (improvements) ++r->clear_break_count;
  return writeReference(r, "Attached file: ", display);
}

}  // namespace

STATUS ProcessXMLAttachmentHotspot(xmlproperties_info* r, hotspotcall_info* call) {
  if (r == nullptr || call == nullptr || r->session == nullptr || r->current_record == nullptr)
    return ERR_BAD_ARGUMENT;
  record_storage* begin = r->current_record;
  const WORD mode = r->attachment_handling;
  if (r->flags_c & kSuppressAttachments) {
    XMLHotspotTextEnd(r);
    if (debug_level != 0) AddInLogMessageText("Attachment suppressed due to SuppressAttachments setting", NOERROR);
    record_storage* end = hotspotEnd(begin);
    if (end != nullptr) r->current_record = xmlblocks::next(end) != nullptr ? xmlblocks::next(end) : end;
    if (call->anchor_open) {
      if (call->popup && TagOnXMLStack(r, 0, "</acronym>", 0)) {
        PopXMLStack(r, 0, "</acronym>", 1, 1, 0, 0, 0);
      } else {
        PopXMLStack(r, 0, "</a>", 1, 1, 0, 0, 0);
      }
      call->anchor_open = false;
      call->popup = false;
    }
    return NOERROR;
  }
  if (r->mime_part && r->output_file != nullptr && mode != kDisk && mode != kName && mode != kRef) {
    // The MIME writer attaches the file itself.
    record_storage* end = hotspotEnd(begin);
    if (end != nullptr) r->current_record = xmlblocks::next(end) != nullptr ? xmlblocks::next(end) : end;
    return NOERROR;
  }
  if (begin->data == nullptr || begin->length < HOTSPOTBEGIN_SIZE) return NOERROR;
  DWORD length = getU16(begin->data, HOTSPOTBEGIN_DATALENGTH);
  if (length == 0) return NOERROR;
  if (HOTSPOTBEGIN_SIZE + length > begin->length) length = begin->length - HOTSPOTBEGIN_SIZE;

  // The file name and the display name, each NUL-terminated in the data.
  const char* data = begin->data + HOTSPOTBEGIN_SIZE;
  // A zero trail byte belongs to its character: the names end at a NUL
  // character.
  const size_t fileLength = qxtext::BytesBeforeNul(std::string_view(data, length));
  copyName(data, fileLength, r->attachment_file_name);
  const char* rest = data + fileLength + 1;
  const size_t restLength = fileLength + 1 < length ? length - fileLength - 1 : 0;
  copyName(rest, qxtext::BytesBeforeNul(std::string_view(rest, restLength)), r->attachment_display_name);
  escapeName(r, r->attachment_file_name, r->attachment_file_escaped, 1);
  if (r->attachment_display_name[0] != '\0') {
    escapeName(r, r->attachment_display_name, r->attachment_display_escaped, 1);
  } else {
    strcpy(r->attachment_display_escaped, r->attachment_file_escaped);
  }
  const wrappers w = wrappersOf(r);

  STATUS st = NOERROR;
  switch (mode) {
    case kIgnore: break;
    case kDisk: st = diskMode(r, call, w); break;
    case kName: st = nameMode(r); break;
    case kRef: st = refMode(r, w); break;
    default: st = defaultMode(r, call, w); break;
  }
  XMLHotspotTextEnd(r);
  return st;
}
