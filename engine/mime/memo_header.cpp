/*
 * The memo header of a mail note as HTML (OmbryRTItem::WrapMailFields): a
 * logo, the subject, the sender and recipients, the date and a rule, laid
 * out the way a mail client shows a memo. The HTML export of a MIME body
 * puts it after the body start tag of the message's HTML part; the
 * renderer puts it at the start of a page rendered with WrapMailFields=.
 *
 * Every value comes from the mail and is outside input: the logo name is
 * kept only as a safe file name, the subject, the sender and the lists are
 * escaped as HTML text, every character beyond ASCII a numeric reference
 * (the block goes into pages of every set, and its callers hand it on as
 * platform text), and nothing is written past the caller's room (a value
 * is cut between characters, never inside one or inside an entity).
 */
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/construct/graphics.h"
#include "engine/mime/mime_headers.h"
#include "engine/render/xmltext.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "platform/nls.h"
#include "platform/nsf.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr WORD kFieldRoom = 4096;
constexpr size_t kLogoNameMax = 63;
const char kDefaultLogo[] = "StdNotesLtr25";
const char kSpacerFile[] = "spacer.gif";
const char kSpacerResource[] = "Calendar - Spacer One";
const char kNotRetrieved[] = "Not retrieved";

/* The block being written: never past room bytes, the last kept for the
 * NUL. A piece that does not fit whole is cut between characters (and
 * never inside an entity); everything after a cut is left out. */
struct memoOut {
  char* out;
  size_t room;
  size_t used;
  bool full;
  NLS_PINFO lmbcs;

  /* Bytes of the unit starting at p: an entity "&...;" is one unit, a
   * multi-byte character another. */
  size_t unitLength(const char* p, size_t remaining) const {
    if (*p == '&') {
      for (size_t i = 1; i < remaining && i < 12; ++i) {
        if (p[i] == ';') return i + 1;
        if (p[i] == '&' || p[i] == ' ' || p[i] == '<') break;
      }
      return 1;
    }
    const BYTE b = (BYTE)*p;
    if (b >= 0x20 && b < 0x80) return 1;
    WORD n = 1;
    if (NLS_string_bytes(reinterpret_cast<const BYTE*>(p), 1, &n, lmbcs) != NLS_SUCCESS || n == 0) n = 1;
    return n < remaining ? n : remaining;
  }

  void add(const char* text) {
    if (full || text == nullptr || room == 0) return;
    const size_t length = strlen(text);
    const size_t free = room - 1 - used;
    if (length <= free) {
      memcpy(out + used, text, length);
      used += length;
      out[used] = '\0';
      return;
    }
    size_t kept = 0;
    while (kept < length) {
      const size_t n = unitLength(text + kept, length - kept);
      if (kept + n > free) break;
      kept += n;
    }
    memcpy(out + used, text, kept);
    used += kept;
    out[used] = '\0';
    full = true;
  }
};

/* The item's text as the platform converts it (list entries joined by
 * ","); empty when the note has no such item. */
std::string fieldText(NOTEHANDLE note, const char* name) {
  char buffer[kFieldRoom];
  buffer[0] = '\0';
  if (note == NULLHANDLE) return std::string();
  const WORD n = NSFItemConvertToText(note, name, buffer, sizeof buffer, ',');
  return std::string(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
}

bool hasItem(NOTEHANDLE note, const char* name) {
  return note != NULLHANDLE && NSFItemInfo(note, name, (WORD)strlen(name), nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

/* The logo name as a file name: letters, digits, "-", "_" and "." only,
 * no "..", at most 63 characters; anything else takes the default, since
 * the name comes from the mail and becomes a file and an attribute. */
std::string safeLogoName(const std::string& text) {
  if (text.empty() || text.size() > kLogoNameMax || text.find("..") != std::string::npos) return kDefaultLogo;
  for (unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return kDefaultLogo;
  }
  return text;
}

/* The directory the image files go into, with its "/" (empty: the
 * current directory). */
std::string imageDirectory(const char* basePath) {
  if (basePath == nullptr || basePath[0] == '\0') return std::string();
  const char* slash = strrchr(basePath, '/');
  if (slash == nullptr) return std::string(basePath) + "/";
  return std::string(basePath, (size_t)(slash - basePath) + 1);
}

/* Writes the image resource to the file when no file of that path exists
 * yet; a missing resource leaves the file unwritten. */
void ensureImageFile(OmbryRTItem* item, const std::string& path, const char* resource) {
  if (item->database_path == nullptr || access(path.c_str(), F_OK) == 0) return;
  GenerateGraphicFileFromImageResource(item->session, item->server != nullptr ? item->server : "",
                                       item->database_path, resource, path.c_str());
}

/* A recipient list by role: the named item, else its "INet" twin, resolved
 * through the directory. */
std::string recipientList(OmbryRTItem* item, NOTEHANDLE note, const char* name, const char* inetName, int addressMode,
                          WORD groupExpansion) {
  char buffer[kFieldRoom];
  for (const char* which : {name, inetName}) {
    if (!hasItem(note, which)) continue;
    buffer[0] = '\0';
    int written = 0;
    const WORD n = LookupItemForMultipleUsersInField(item->session, nullptr, "$Users", note, which, "InternetAddress",
                                                     buffer, kFieldRoom - 1, 0, groupExpansion, 0, addressMode, 0,
                                                     nullptr, nullptr, &written);
    if (n > 0) return std::string(buffer, n < kFieldRoom ? n : kFieldRoom - 1);
  }
  return std::string();
}

/* UTF-8 text as HTML text of ASCII only: "<", ">", "&" and the double
 * quote escaped, every character beyond ASCII a numeric reference. */
std::string markup(LSXLsiSession* session, const std::string& utf8) {
  const std::string lmbcs = qxtext::Utf8ToLmbcs(utf8);
  const size_t length = qxtext::CutBytes(lmbcs, 0xFFFF);
  if (length == 0) return std::string();
  std::string out(length * 10 + 1, '\0');
  CopyTranslatedTextToBufferXML(session, lmbcs.data(), (WORD)length, out.data(), (DWORD)out.size(), 1, 0, 0, 0);
  return std::string(out.c_str());
}

/* A name of the note in UTF-8, whose bytes below 0x80 are characters of
 * their own (in the platform's form a trail byte may be '<', '"', '/' or
 * zero), for the address functions; cut to fit room with its NUL. */
void utf8Name(const std::string& lmbcs, char* name, size_t room) {
  const std::string utf8 = qxtext::LmbcsToUtf8(lmbcs);
  size_t keep = utf8.size() < room ? utf8.size() : room - 1;
  while (keep > 0 && keep < utf8.size() && ((BYTE)utf8[keep] & 0xC0) == 0x80) --keep;
  memcpy(name, utf8.data(), keep);
  name[keep] = '\0';
}

bool undisclosed(const std::string& list) { return strcasestr(list.c_str(), "undisclosed-recipients") != nullptr; }

std::string dateText(NOTEHANDLE note) {
  for (const char* name : {"DeliveredDate", "PostedDate", "OriginalModTime"})
    if (hasItem(note, name)) return fieldText(note, name);
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[48];
  snprintf(text, sizeof text, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  return text;
}

}  // namespace

STATUS OmbryRTItem::WrapMailFields(const char* basePath, char* output, FILE* file, int withHead, DWORD room) {
  if (output == nullptr || room == 0) return NOERROR;
  output[0] = '\0';
  const NOTEHANDLE source = evaluation_note != NULLHANDLE ? evaluation_note : note;
  memoOut out{output, room, 0, false, session != nullptr && session->internal != nullptr ? session->internal->lmbcs
                                                                                          : OSGetLMBCSCLS()};

  // 1. The logo and the spacer beside the output.
  std::string logo = fieldText(source, "Logo");
  if (logo.size() > kLogoNameMax) logo.resize(kLogoNameMax);
  logo = safeLogoName(logo);
  const std::string logoFile = logo.find('.') != std::string::npos ? logo : logo + ".gif";
  const std::string directory = imageDirectory(basePath);
  if (session != nullptr) {
    ensureImageFile(this, directory + logoFile, logo.c_str());
    ensureImageFile(this, directory + kSpacerFile, kSpacerResource);
  }

  // 2. The subject as HTML text.
  char subject[kFieldRoom];
  subject[0] = '\0';
  const std::string subjectText = fieldText(source, "Subject");
  if (!subjectText.empty())
    CopyTranslatedTextToBufferXML(session, subjectText.c_str(), (WORD)subjectText.size(), subject, sizeof subject, 1,
                                  1, 1, 0);

  // The sender, both forms, and the lists.
  // Received mail names its sender in Principal when it has no From.
  std::string from = fieldText(source, "From");
  if (from.empty()) from = fieldText(source, "Principal");
  std::string fromDisplay = kNotRetrieved;
  std::string fromAbbreviated = kNotRetrieved;
  if (!from.empty()) {
    char name[kFieldRoom];
    utf8Name(from, name, sizeof name);
    if (strncasecmp(name, "cn=", 3) == 0) {
      char common[kFieldRoom];
      if (CommonName(name, common, sizeof common) > 0) fromDisplay = common;
      else fromDisplay = name;
    } else {
      if (strlen(name) < 256) StripToAddress(name, 1);
      fromDisplay = name;
    }
    char abbreviated[kFieldRoom];
    utf8Name(from, name, sizeof name);
    fromAbbreviated = AbbreviateName(name, abbreviated, sizeof abbreviated) > 0 ? abbreviated : name;
  }
  fromDisplay = markup(session, fromDisplay);
  fromAbbreviated = markup(session, fromAbbreviated);
  // The lists come in UTF-8.
  const std::string toDisplay = markup(session, recipientList(this, source, "SendTo", "INetSendTo", 1, 0));
  const std::string toDirectory = markup(session, recipientList(this, source, "SendTo", "INetSendTo", 0, 1));
  std::string ccDisplay = recipientList(this, source, "CopyTo", "INetCopyTo", 1, 0);
  std::string ccDirectory = recipientList(this, source, "CopyTo", "INetCopyTo", 0, 1);
  std::string bccDirectory = recipientList(this, source, "BlindCopyTo", "INetBlindCopyTo", 0, 1);
  for (std::string* list : {&ccDisplay, &ccDirectory, &bccDirectory}) {
    if (undisclosed(*list)) list->clear();
    *list = markup(session, *list);
  }
  const std::string date = dateText(source);

  // 3. The block.
  if (withHead) {
    out.add("<head><title>");
    out.add(subject);
    out.add("</title></head><body>");
  }
  out.add("<div align='left' style='background-color:#ffffff;'><span style=\"font-size: 3pt; color: rgb(128,128,128); "
          "font-family: sans-serif; \">&nbsp;<br></span></div><div align='left' style='background-color:#ffffff;'>");
  out.add("<table cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;border-spacing:0;"
          "padding:none;border:none;'>");
  out.add("<colgroup><col style='width:9%;' /><col style='width:90%;' /></colgroup><tr style='vertical-align:middle;'>");
  out.add("<td width='80' background=\"");
  out.add(logoFile.c_str());
  out.add("\" style=\"background-image: url(");
  out.add(logoFile.c_str());
  out.add(");background-repeat:no-repeat;background-position:left top;border:none;\"><div align='left' "
          "style='background-color:#ffffff;'>");
  out.add("<img src='spacer.gif' height='1' width='80' style='height:0.0in;width:0.8in;border:none;'><br></div></td>"
          "<td width='91%' style='border:none;'><div style='margin-left: 0.13in; margin-right:10%;"
          "background-color:#ffffff;' align='left'>");
  out.add("<span style='font-size: 10pt; font-family: sans-serif; '>&nbsp;<br></span></div><div "
          "style='background-color:#ffffff;margin-left: 0.13in;' align='left'><table cellspacing='0' cellpadding='0' "
          "style='background-color:#ffffff;width:100%;border-spacing:0;padding:none;border:none;'><colgroup>");
  out.add("<col style='width:100%;' /></colgroup><tr style='vertical-align:top;'><td width='100%' "
          "style='border:none;'><div style='background-color:#ffffff;margin-right:3%;' align='left'><span "
          "style='font-size: 11pt; font-family: sans-serif; '>");
  out.add("<strong>");
  out.add(subject);
  out.add("</strong></span></div></td></tr></table></div><div style='background-color:#ffffff;margin-left: 0.13in;' "
          "align='left'>");
  out.add("<table id='tmpdisplaysendto' cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;"
          "border-spacing:0;padding:none;border:none;table-layout:fixed;'><colgroup><col style='width:14%;' /><col "
          "style='width:2%;' /><col style='width:63%;' />");
  out.add("<col style='width:18%;' /></colgroup><tr style='vertical-align:middle;'><td width='113' "
          "style='border:none;'><div align='left'><span style='font-size: 10pt; color: rgb(226,98,0); font-family: "
          "sans-serif; '><strong>");
  out.add(fromDisplay.c_str());
  out.add("</strong></span>");
  out.add("<span style='font-size: 10pt; color: rgb(226,98,0); font-family: sans-serif; '><strong>&nbsp;&nbsp;</strong>"
          "</span></div></td><td id='dst1' width='20' style='border:none;'><div style='background-color:#ffffff;"
          "margin-left: 0.05in;' align='left'>");
  out.add("<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>to:</span></div></td>"
          "<td width='64%' style='border:none;'><div style='background-color:#ffffff;margin-left: 0.05in;' "
          "align='left'>");
  out.add("<span style='font-size: 10pt; font-family: sans-serif; '>");
  out.add(toDisplay.c_str());
  out.add("</span></div></td><td width='140' style='border:none;'><div align='right' style='background-color:#ffffff;'>"
          "<span style='font-size: 9pt; font-family: sans-serif; '>");
  out.add(date.c_str());
  out.add("</span></div></td></tr>");
  if (!ccDisplay.empty()) {
    out.add("<tr style='vertical-align:middle;'><td width='113' style='border:none;'><div align='left' "
            "style='background-color:#ffffff;'>");
    out.add("<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>cc:&nbsp;&nbsp;</span>"
            "<span style='font-size: 10pt; font-family: sans-serif; '>");
    out.add(ccDisplay.c_str());
    out.add("</span></div></td>");
    out.add("<td width='20' style='border:none;'>&nbsp;&nbsp;</div></td><td width='64%' style='border:none;'>");
    out.add("<div style='background-color:#ffffff;margin-left: 0.05in;' align='left'><span style='font-size: 10pt; "
            "font-family: sans-serif; '>&nbsp;</span></div></td><td width='140' style='border:none;'><div "
            "align='right' style='background-color:#ffffff;'>");
    out.add("<span style='font-size: 9pt; font-family: sans-serif; '>&nbsp</span></div></td></tr>");
  }
  out.add("</table></div><table id='detailsTbl' cellspacing='0' cellpadding='0' style='background-color:#ffffff;"
          "width:100%;border-spacing:0;padding:none;border:none;table-layout:fixed;'><colgroup><col "
          "style='width:81%;' /><col style='width:18%;' /></colgroup>");
  out.add("<tr style='vertical-align:middle;'><td width='81%' style='border:none;'><br></td><td id='dt1' width='19%' "
          "valign='middle' style='border:none;'><br></td></tr></table></td></tr></table></div>");
  out.add("<table id='memoReadTable' cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;"
          "border-spacing:0;padding:none;border:none;'><colgroup><col style='width:10%;' /><col style='width:83%;' />"
          "<col style='width:6%;' /></colgroup>");
  out.add("<tr style='vertical-align:top;'><td width='90' style='border:none;'><div style='background-color:#ffffff;"
          "margin-left: 0.05in;' align='left'>");
  out.add("<span style='font-size: 9pt; color: rgb(146,146,146); font-family: sans-serif; '>From:</span></div></td>"
          "<td width='83%' valign='middle' style='border:none;'><div style='background-color:#ffffff;"
          "margin-right:3%;' align='left'>");
  out.add("<span style='font-size: 9pt; font-family: sans-serif; '>");
  out.add(fromAbbreviated.c_str());
  out.add("</span></div></td><td width='54' style='border:none;'><br></td></tr>");
  out.add("<tr style='vertical-align:top;'><td width='90' style='border:none;'>");
  out.add("<div style='background-color:#ffffff;margin-left: 0.06in;' align='left'><span style='font-size: 9pt; "
          "color: rgb(146,146,146); font-family: sans-serif; '>To:</span></div></td><td width='83%' "
          "valign='middle' style='border:none;'><div style='background-color:#ffffff;margin-right:3%;' align='left'>");
  out.add("<span style='font-size: 9pt; font-family: sans-serif; '>");
  out.add(toDirectory.c_str());
  out.add("</span></div></td><td width='54' style='border:none;'><br></td></tr>");
  const char* roles[2][2] = {{"Cc:", ccDirectory.c_str()}, {"Bcc:", bccDirectory.c_str()}};
  for (const auto& role : roles) {
    if (role[1][0] == '\0') continue;
    out.add("<tr style='vertical-align:top;'><td width='90' style='border:none;'>");
    out.add("<div style='margin-left: 0.06in;' align='left'><span style='font-size: 9pt; color: rgb(146,146,146); "
            "font-family: sans-serif; '>");
    out.add(role[0]);
    out.add("</span></div></td><td width='83%' valign='middle' style='border:none;'><div style='margin-right:3%;' "
            "align='left'>");
    out.add("<span style='font-size: 9pt; font-family: sans-serif; color: rgb(146,146,146); '>");
    out.add(role[1]);
    out.add("</span></div></td><td width='54' style='border:none;'><br></td></tr>");
  }
  out.add("</table><div align='left' style='background-color:#ffffff;'><span style='font-size: 2pt; color: "
          "rgb(255,0,0); font-family: sans-serif; '>&nbsp;<br></span></div><div align='left' "
          "style='background-color:#ffffff;'>");
  out.add("<hr align='left' noshade='noshade' style='background-color:rgb(128,145,165);width: 100%;height: 1px;'>"
          "<span style='font-size: 1pt; color: rgb(192,192,192); font-family: sans-serif; '></span></div>");
  out.add("<div style='line-height:1px;' align='left'>");
  out.add("<span style='font-size: 1pt; font-family: sans-serif; '>&nbsp;<br></span></div>");
  out.add("<div style='line-height:normal;' align='left'><span style='font-size: 10pt; font-family: sans-serif; '>"
          "&nbsp;<br></span></div>");

  // 6. To the file as well, and out of the output again.
  if (file != nullptr) {
    fwrite(output, 1, out.used < 0xFFFF ? out.used : 0xFFFF, file);
    output[0] = '\0';
  }
  return NOERROR;
}
