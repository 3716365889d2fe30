/*
 * Wiki link conversion at the record (code 2816): a text run written as a
 * wiki link, such as ((Page)), ((Page|shown)), ((Page#part)), ((URL|shown))
 * or ((tag:Page)), becomes a real link: a URL link, a web search or help
 * link, a file hotspot for an attachment the note holds, or a doclink to
 * the document of the link database that has the title. The chunk's wiki
 * matching has already given each delimited text a run of its own.
 *
 * A run that becomes nothing (a title no document has, an attachment the
 * note lacks) stays as it was, delimiters and all. Runs inside a link or a
 * popup, and runs that link matching wrote, are never converted.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/construct/hotspots.h"
#include "engine/construct/links.h"
#include "engine/records/link_actions.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "engine/session/selection.h"
#include "platform/cdrecords.h"
#include "platform/idtable.h"

namespace {

/* Where search and help links lead. */
constexpr const char* kSearchPrefix = "https://www.google.com/search?q=";
constexpr const char* kHelpPrefix = "https://www.quillonex.com/showcase.nsf/TarvoHelp?ReadForm&Focus=";
/* The view of titles when the operation names none. */
constexpr const char* kTitleView = "$QXWL";
constexpr size_t kAttachmentNameMost = 255;
constexpr size_t kDelimiterChars = 2;

bool startsNoCase(const std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

/* Percent-encoding of the UTF-8 form of everything outside the unreserved
 * characters; a blank becomes blank (a search's %20, a help query's '+').
 * Blanks are found by character: a trail byte may be 0x20 (the euro sign
 * is 14 20 AC). */
std::string encoded(const std::string& text, const char* blank) {
  std::string out;
  size_t from = 0;
  for (size_t space = qxtext::FindAscii(text, ' '); from <= text.size(); space = qxtext::FindAscii(text, ' ', from)) {
    const size_t end = space == std::string::npos ? text.size() : space;
    out += qxtext::PercentEncode(std::string_view(text).substr(from, end - from));
    if (space == std::string::npos) break;
    out += blank;
    from = space + 1;
  }
  return out;
}

/* The longest whole-character prefix of text within most bytes. */
std::string upTo(const std::string& text, size_t most) { return text.substr(0, qxtext::CutBytes(text, most)); }

/* Whether the last character of LMBCS text is the ASCII mark c (not a
 * trail byte equal to it). */
bool endsWithMark(const std::string& text, char c) {
  size_t last = 0;
  for (size_t i = 0; i < text.size(); i += qxtext::CharBytes(&text[i], text.size() - i)) last = i;
  return !text.empty() && last + 1 == text.size() && text[last] == c;
}

/* The parts of a wiki link's text between its delimiters (tag skipped). */
struct WikiLink {
  std::string link;     /* up to the first '|' */
  std::string display;  /* what the link shows */
  size_t anchor = 0;    /* position of the '#' in link; 0 none */
  bool piped = false;
};

WikiLink parse(const std::string& inner, char closing) {
  WikiLink w;
  // The marks are found by character: a trail byte may be '|' or '#'.
  size_t pipe = std::string::npos;
  for (size_t i = 0; i < inner.size(); i += qxtext::CharBytes(&inner[i], inner.size() - i)) {
    if (inner[i] == '|') {
      pipe = i;
      break;
    }
    if (inner[i] == '#') w.anchor = i;
  }
  w.link = inner.substr(0, pipe);
  if (pipe != std::string::npos) {
    w.display = inner.substr(pipe + 1);
    while (w.display.size() >= 2 && endsWithMark(w.display, closing)) w.display.pop_back();
  }
  // An empty text after the '|' would make a link nobody can see or click:
  // the link shows what it shows without one.
  w.piped = !w.display.empty();
  if (!w.piped) w.display = w.anchor > 0 ? w.link.substr(0, w.anchor) : w.link;
  return w;
}

bool isWikiLink(const char* record, DWORD length, chunkprocess_info* process) {
  const char* tag = process->text2 != nullptr ? process->text2 : "";
  const size_t tagLength = strlen(tag);
  if (length < (tagLength > 0 ? tagLength + 14 : 13)) return false;
  const char* t = record + CDTEXT_TEXT;
  const DWORD n = length - CDTEXT_SIZE;
  if (strlen(process->wiki_open) != kDelimiterChars || strlen(process->wiki_close) != kDelimiterChars) return false;
  if (memcmp(t, process->wiki_open, kDelimiterChars) != 0) return false;
  if (memcmp(t + n - kDelimiterChars, process->wiki_close, kDelimiterChars) != 0) return false;
  if (tagLength > 0 && strncasecmp(t + kDelimiterChars, tag, tagLength) != 0) return false;
  return !process->output.link_inside && !process->output.popup_inside;
}

/* A URL link showing the text. */
STATUS urlLink(const std::string& display, const std::string& url, chunkprocess_info* process) {
  return GenerateURLFromReference(display.c_str(), (DWORD)display.size(), url.c_str(), (DWORD)url.size(), process);
}

/* The display of a URL without '|': the link less its scheme word and the
 * slashes and colons after it. */
std::string withoutScheme(const std::string& link, size_t skip) {
  size_t at = skip;
  while (at < link.size() && (link[at] == '/' || link[at] == ':')) ++at;
  return link.substr(at);
}

/* "attach:": a file hotspot when the note holds the attachment. */
STATUS attachmentLink(const WikiLink& w, chunkprocess_info* process, bool* converted) {
  LSXLsiSession* session = process->session;
  // The texts are handed over in the first message buffer: a text that
  // does not fit is left as it is.
  const size_t needed = w.link.size() + 1 + (w.piped ? w.display.size() + 1 : 0);
  if (needed > sizeof session->message1) return NOERROR;
  memcpy(session->message1, w.link.c_str(), w.link.size() + 1);
  if (w.piped) memcpy(session->message1 + w.link.size() + 1, w.display.c_str(), w.display.size() + 1);
  const std::string path = w.link.substr(7);
  // The last separator by character: a trail byte may be '\\' (ソ is 10 83 5C).
  const size_t back = qxtext::FindLastAscii(path, '\\'), forward = qxtext::FindLastAscii(path, '/');
  const size_t slash =
      back == std::string::npos ? forward : forward == std::string::npos ? back : std::max(back, forward);
  const std::string name = upTo(slash == std::string::npos ? path : path.substr(slash + 1), kAttachmentNameMost);
  char lookup[kAttachmentNameMost + 1];
  snprintf(lookup, sizeof lookup, "%s", name.c_str());
  // The name is the run's own text (LMBCS), as the note stores its names.
  if (name.empty() || !FileAttachmentExistsFromInternal(process->output.note, lookup, 0, 0)) return NOERROR;
  *converted = true;
  const std::string shown = w.piped ? w.display : name;
  return GenerateFileHotspot(path.c_str(), name.c_str(), shown.c_str(), 1, "AlreadyAttached='Yes'", process);
}

/* A title: a doclink to the first document of the title view that has it. */
STATUS titleLink(const WikiLink& w, chunkprocess_info* process, bool* converted) {
  LSXLsiSession* session = process->session;
  const std::string key = upTo(w.anchor > 0 ? w.link.substr(0, w.anchor) : w.link, QX_DELIMITED_SIZE - 1);
  snprintf(delimited, sizeof delimited, "%s", key.c_str());
  const char* view = process->text1 != nullptr && process->text1[0] != '\0' ? process->text1 : kTitleView;
  // A collection cached for another view or key must not answer.
  CloseCachedViewCollection(session);
  DHANDLE table = NULLHANDLE;
  STATUS status = ViewSelection(session, session->internal->link_db, view, delimited, nullptr, &table, FALSE);
  DWORD id = 0;
  if (status == NOERROR && table != NULLHANDLE && !IDScan(table, TRUE, &id)) id = 0;
  if (table != NULLHANDLE) IDDestroyTable(table);
  CloseCachedViewCollection(session);
  delimited_NoteID = id;
  if (status != NOERROR || id == 0) return status;

  // Note text goes into the property string quoted so that it stays one
  // value whatever it holds.
  std::string options = "Class='WikiLink$3' Title=" + QuotedPropertyValue(w.link) + " ";
  if (w.anchor > 0) {
    std::string anchor = w.link.substr(w.anchor + 1);
    // By character: a trail byte may be a quote.
    for (size_t i = 0; i < anchor.size(); i += qxtext::CharBytes(&anchor[i], anchor.size() - i))
      if (anchor[i] == ' ' || anchor[i] == ':' || anchor[i] == '"') anchor[i] = '_';
    options += "Anchor=" + QuotedPropertyValue(anchor);
  }
  const std::string shown = upTo(w.display, QX_DELIMITED_SIZE - 1);
  snprintf(delimited2, sizeof delimited2, "%s", shown.c_str());
  *converted = true;
  return GenerateHyperlinksFromNoteID(shown.c_str(), shown.c_str(), id, options.c_str(), process);
}

STATUS convert(const char* record, DWORD length, chunkprocess_info* process, bool* converted) {
  const char* t = record + CDTEXT_TEXT;
  const DWORD n = length - CDTEXT_SIZE;
  const char* tag = process->text2 != nullptr ? process->text2 : "";
  const size_t skip = kDelimiterChars + (tag[0] != '\0' ? strlen(tag) + 1 : 0);
  const WikiLink w = parse(std::string(t + skip, n - kDelimiterChars - skip), process->wiki_close[0]);
  const std::string& link = w.link;

  if ((startsNoCase(link, "http:") || startsNoCase(link, "https:") || startsNoCase(link, "file:")) &&
      link.size() >= 6) {
    *converted = true;
    return urlLink(w.piped ? w.display : withoutScheme(link, 5), link, process);
  }
  if (startsNoCase(link, "mailto:") && link.size() >= 7) {
    *converted = true;
    return urlLink(w.piped ? w.display : withoutScheme(link, 6), link, process);
  }
  if (startsNoCase(link, "attach:") && link.size() >= 8) return attachmentLink(w, process, converted);
  if (startsNoCase(link, "google:") && link.size() >= 8) {
    const std::string query = link.substr(7);
    *converted = true;
    return urlLink(w.piped ? w.display : query, kSearchPrefix + encoded(query, "%20"), process);
  }
  if (startsNoCase(link, "tarvo:") && link.size() >= 7) {
    const std::string topic = link.substr(6);
    *converted = true;
    return urlLink(w.piped ? w.display : topic, kHelpPrefix + encoded(topic, "+"), process);
  }
  return titleLink(w, process, converted);
}

}  // namespace

STATUS WikiLinkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  record_storage* node = process->current_record;
  const bool marked = node != nullptr && (node->flags & RECORD_FLAG_MARKED);
  if (signature == SIG_CDTEXT && !marked && isWikiLink(record, length, process)) {
    bool converted = false;
    const STATUS status = convert(record, length, process, &converted);
    if (status != NOERROR) return status;
    if (converted) {
      *toCopy = 0;
      record_storage*& pending = process->text_run_start;
      if (pending != nullptr && pending->signature == SIG_CDTEXTEFFECT) pending = nullptr;
      return NOERROR;
    }
  }
  // A run left as it was keeps its envelope like any other.
  return TextEnvelopeRecord(record, signature, length, process, toCopy);
}
