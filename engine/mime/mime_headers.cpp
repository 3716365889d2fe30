/*
 * The RFC 822 header lines of a converted message (file and buffer
 * output), read from the evaluation note's items, each replaceable by an
 * option of the MIME option string; and the writer of every item as
 * header lines (AllFields=).
 *
 * Values come from notes, from received mail and from callers' options, so
 * a CR, LF or NUL inside one becomes a blank: a line break would start a
 * header of its own. Every value is translated once into UTF-8; text that
 * is not ASCII goes out as RFC 2047 encoded words of at most 75 characters,
 * each holding whole UTF-8 characters (in address headers only the display
 * names). Values are kept whole and folded at blanks, between encoded words
 * or between addresses, so that no line passes 998 bytes.
 */
#include "engine/mime/mime_headers.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/mime/address_form.h"
#include "engine/mime/mime_context.h"
#include "engine/session/base64.h"
#include "engine/session/charsets.h"
#include "engine/session/dates.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/bytes.h"
#include "platform/names.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr size_t kLineRoom = QX_MESSAGE_BUFFER_SIZE;  // a line and its NUL
constexpr WORD kValueRoom = QX_MESSAGE_BUFFER_SIZE + 1;
constexpr size_t kJoinedRoom = 4086;  // Received values and profile owners
constexpr size_t kWholeValue = 1u << 20;  // a text item read whole (a subject of any length)
constexpr WORD kUtf8 = 171;
const char* const kNotRetrieved = "<Not successfully retrieved>";

void blankControls(std::string* text) {
  for (auto& c : *text)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
}

std::string blanked(std::string text) {
  blankControls(&text);
  return text;
}

/* The same for platform text, by whole characters: a trail byte may be
 * 0x00, 0x0A or 0x0D, and blanking it would change its character. */
std::string blankedLmbcs(std::string text) {
  for (size_t at = 0; at < text.size();) {
    const size_t n = qxtext::CharBytes(text.data() + at, text.size() - at);
    if (n == 1 && (text[at] == '\r' || text[at] == '\n' || text[at] == '\0')) text[at] = ' ';
    at += n;
  }
  return text;
}

/* Cuts a text to at most room bytes, never inside a UTF-8 character. */
void cutTo(std::string* text, size_t room) {
  if (text->size() <= room) return;
  size_t n = room;
  while (n > 0 && ((unsigned char)(*text)[n] & 0xC0) == 0x80) --n;
  text->resize(n);
}

bool present(NOTEHANDLE note, const char* name) { return note && NSFItemIsPresent(note, name, (WORD)strlen(name)); }

/* The first item of the name as text (entries joined by ","), at most 4096
 * bytes; empty when absent. */
std::string itemText(NOTEHANDLE note, const char* name, char separator = ',') {
  if (note == NULLHANDLE) return std::string();
  std::vector<char> buffer(kValueRoom);
  WORD n = NSFItemConvertToText(note, name, buffer.data(), kValueRoom, separator);
  return std::string(buffer.data(), n);
}

/* Text of one value (type word first) by its type; otherText for others. */
std::string valueText(const BYTE* value, DWORD length, const char* listSeparator, const char* otherText,
                      size_t room) {
  if (length < 2) return std::string();
  WORD type = qxbytes::getU16(value, 0);
  const BYTE* p = value + 2;
  DWORD n = length - 2;
  std::string out;
  char text[QX_MESSAGE_BUFFER_SIZE];
  switch (type) {
    case TYPE_TEXT:
      out.assign(reinterpret_cast<const char*>(p), n);
      break;
    case TYPE_TEXT_LIST: {
      if (room < 2) break;
      WORD cap = room + 1 < sizeof text ? (WORD)(room + 1) : (WORD)sizeof text;
      WORD w = ExtractTextList(p, text, listSeparator ? listSeparator : ",", cap);
      if (w < cap) out.assign(text, w);
      break;
    }
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      size_t at = type == TYPE_NUMBER ? 0 : RANGE_HEADER_SIZE;
      if (n >= at + 8) {
        snprintf(text, sizeof text, "%g", qxbytes::getF64(p, at));
        out = text;
      }
      break;
    }
    case TYPE_TIME:
      if (n >= 8) {
        TIMEDATE t = {{qxbytes::getU32(p, 0), qxbytes::getU32(p, 4)}};
        WORD w = 0;
        if (ConvertTIMEDATEToText(nullptr, nullptr, &t, text, 81, &w) == NOERROR) out.assign(text, w);
      }
      break;
    case TYPE_TIME_RANGE: {
      if (n < RANGE_HEADER_SIZE) break;
      size_t listCount = qxbytes::getU16(p, 0), rangeCount = qxbytes::getU16(p, 2);
      size_t at = RANGE_HEADER_SIZE;
      bool first = true;
      auto join = [&](const char* piece, WORD w) {
        if (!first) out += listSeparator ? listSeparator : ",";
        out.append(piece, w);
        first = false;
      };
      for (size_t i = 0; i < listCount && at + 8 <= n; ++i, at += 8) {
        TIMEDATE t = {{qxbytes::getU32(p, at), qxbytes::getU32(p, at + 4)}};
        WORD w = 0;
        if (ConvertTIMEDATEToText(nullptr, nullptr, &t, text, 81, &w) == NOERROR) join(text, w);
      }
      for (size_t i = 0; i < rangeCount && at + 16 <= n; ++i, at += 16) {
        TIMEDATE_PAIR pair = {{{qxbytes::getU32(p, at), qxbytes::getU32(p, at + 4)}},
                              {{qxbytes::getU32(p, at + 8), qxbytes::getU32(p, at + 12)}}};
        WORD w = 0;
        if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, 164, &w) == NOERROR) join(text, w);
      }
      break;
    }
    case TYPE_RFC822_TEXT:
      // The native text: its length at byte 8 of the value, the text from byte 16.
      if (length >= 16) {
        size_t native = qxbytes::getU16(value, 8);
        if (16 + native <= length) out.assign(reinterpret_cast<const char*>(value + 16), native);
      }
      break;
    default:
      out = otherText ? otherText : "";
      break;
  }
  return out;
}

/* The texts of every item of the name, in order. */
std::vector<std::string> itemTexts(NOTEHANDLE note, const char* name, const char* listSeparator, size_t room) {
  std::vector<std::string> texts;
  if (note == NULLHANDLE) return texts;
  BLOCKID item, value;
  DWORD length = 0;
  WORD nameLength = (WORD)strlen(name);
  STATUS st = NSFItemInfo(note, name, nameLength, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    const BYTE* base = static_cast<const BYTE*>(OSLockObject(value.pool));
    if (base != nullptr) {
      std::string text = valueText(base + value.block, length, listSeparator, "", room);
      OSUnlockObject(value.pool);
      cutTo(&text, room);
      texts.push_back(std::move(text));
    }
    st = NSFItemInfoNext(note, item, name, nameLength, &item, nullptr, &value, &length);
  }
  return texts;
}

void todayText(char* out, size_t size, const char* format) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  snprintf(out, size, format, local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
}

/* The words that stand for a sender or recipients the note does not name,
 * as an RFC 5322 quoted string. */
std::string generatedWords() {
  char date[64];
  todayText(date, sizeof date, "%.2d/%.2d/%.4d");
  const std::string words = std::string("Generated by ") + version_string_long + ", " + date + " (mm/dd/yyyy)";
  std::string quoted = "\"";
  for (const char c : words) {
    if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F) continue;
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

/* A domain to put after "@": the name given when it is a host name, else
 * the mailbox separator's stand-in "xxx". */
std::string addressDomain(const char* domain) {
  std::string name = domain != nullptr ? domain : "";
  bool good = !name.empty() && name.front() != '.' && name.back() != '.' && name.find("..") == std::string::npos;
  for (const char c : name) good = good && (isalnum((unsigned char)c) || c == '-' || c == '.');
  return good ? name : "xxx";
}

/* ---- Header values: one translation into UTF-8, then encoded words and
 * folding ----
 *
 * Every value reaches the line writer as UTF-8: texts read from the note
 * (LMBCS) are translated once here, the directory lookups hand over UTF-8.
 * Non-ASCII text goes out as RFC 2047 encoded words (in an address header
 * only the display name; the address stays as it is), and lines are folded
 * only at a blank or between encoded words, so that a reader's unfolded,
 * decoded text equals the note's. */

constexpr size_t kFoldAt = 78;
constexpr size_t kLongestLine = 998;
constexpr size_t kWordBytes = 45;  // UTF-8 bytes of one encoded word: 60 of base64, 72 in all

bool ascii(const std::string& text) {
  for (const char c : text)
    if ((unsigned char)c >= 0x80) return false;
  return true;
}

/* LMBCS text that is the same in UTF-8: printable ASCII and the line
 * controls. A byte below 0x20 may start a character of another group (an
 * en dash is 0x01 0x29), so it is not taken as ASCII. */
bool sameInUtf8(const std::string& lmbcs) {
  for (const char c : lmbcs) {
    const unsigned char b = (unsigned char)c;
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) return false;
  }
  return true;
}

/* LMBCS text of any length as UTF-8, translated piece by piece between
 * whole characters. */
std::string utf8Of(LSXLsiSession* session, const std::string& lmbcs) {
  if (sameInUtf8(lmbcs)) return lmbcs;
  std::string out;
  constexpr DWORD kPiece = 8192;  // LMBCS bytes per step; UTF-8 takes at most three times as many
  std::vector<char> piece(3 * kPiece + 16);
  size_t at = 0;
  while (at < lmbcs.size()) {
    DWORD take = WholeCharacterBytes(session, lmbcs.data() + at, (DWORD)(lmbcs.size() - at), kPiece);
    if (take == 0) take = (DWORD)std::min<size_t>(lmbcs.size() - at, kPiece);
    WORD n = ConvertFromLMBCS(session, lmbcs.data() + at, (WORD)take, piece.data(), (WORD)piece.size(), kUtf8);
    out.append(piece.data(), n);
    at += take;
  }
  return out;
}

size_t utf8Length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

/* The text as encoded words, each of at most 75 characters holding whole
 * UTF-8 characters. */
std::vector<std::string> encodedWords(const std::string& utf8) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < utf8.size()) {
    size_t end = at;
    while (end < utf8.size()) {
      size_t n = utf8Length((unsigned char)utf8[end]);
      if (end + n - at > kWordBytes) break;
      end = std::min(end + n, utf8.size());
    }
    if (end == at) end = at + 1;  // a broken sequence longer than a word
    char encoded[64];
    size_t w = Base64EncodeRun(reinterpret_cast<const BYTE*>(utf8.data()) + at, end - at, encoded);
    words.push_back("=?UTF-8?B?" + std::string(encoded, w) + "?=");
    at = end;
  }
  return words;
}

std::vector<std::string> splitAtBlanks(const std::string& text) {
  std::vector<std::string> runs;
  size_t at = 0;
  for (;;) {
    size_t blank = text.find(' ', at);
    runs.push_back(text.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
    if (blank == std::string::npos) return runs;
    at = blank + 1;
  }
}

/* "Name: " and the tokens joined by blanks; a line is folded (the blank
 * before a token becomes a line end and a blank) where the next token
 * would take it past 78 bytes. */
std::string foldedLine(const std::string& name, const std::vector<std::string>& tokens, const char* lineEnd) {
  std::string out = name + ":";
  size_t lineStart = 0;
  bool first = true;
  for (const auto& token : tokens) {
    const bool room = out.size() - lineStart + 1 + token.size() <= kFoldAt;
    if (!first && !room && !token.empty()) {
      out += lineEnd;
      lineStart = out.size();
    }
    out += " " + token;
    first = false;
  }
  return out;
}

/* An unstructured header (Subject and other free text): ASCII text folded
 * at blanks; text with other characters, or with a run no fold can bring
 * under 998 bytes, as encoded words. */
std::string textHeader(const std::string& name, const std::string& utf8, const char* lineEnd) {
  std::string value = blanked(utf8);
  if (ascii(value)) {
    std::vector<std::string> runs = splitAtBlanks(value);
    bool foldable = true;
    for (const auto& run : runs) foldable = foldable && name.size() + 2 + run.size() <= kLongestLine;
    if (foldable) return foldedLine(name, runs, lineEnd);
  }
  return foldedLine(name, encodedWords(value), lineEnd);
}

/* One address of a list as tokens: the display name's text as encoded
 * words when it holds more than ASCII (its quotes and escapes undone
 * first), the address itself untouched. */
void addressTokens(const std::string& address, std::vector<std::string>* tokens) {
  size_t a = address.find_first_not_of(' ');
  if (a == std::string::npos) return;
  std::string text = address.substr(a, address.find_last_not_of(' ') - a + 1);
  if (ascii(text)) {
    // A run no fold can bring under 998 bytes goes out as encoded words
    // below, rather than cut.
    std::vector<std::string> runs = splitAtBlanks(text);
    bool foldable = true;
    for (const auto& run : runs) foldable = foldable && run.size() + 8 <= kLongestLine;
    if (foldable) {
      for (auto& run : runs) tokens->push_back(run);
      return;
    }
  }
  // The angle address: the last "<" outside a quoted string.
  size_t angle = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && quoted) {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == '<' && !quoted) {
      angle = i;
    }
  }
  std::string phrase = angle == std::string::npos ? std::string() : text.substr(0, angle);
  std::string rest = angle == std::string::npos ? text : text.substr(angle);
  if (angle == std::string::npos && (text.find('@') == std::string::npos || text.find(' ') != std::string::npos)) {
    // A name without an address: the name's text.
    phrase = text;
    rest.clear();
  }
  std::string plain;
  for (size_t i = 0; i < phrase.size(); ++i) {
    if (phrase[i] == '"') continue;
    if (phrase[i] == '\\' && i + 1 < phrase.size()) ++i;
    plain += phrase[i];
  }
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
  while (!plain.empty() && plain.front() == ' ') plain.erase(0, 1);
  if (!plain.empty()) {
    bool foldable = true;
    for (const auto& run : splitAtBlanks(plain)) foldable = foldable && run.size() + 8 <= kLongestLine;
    if (ascii(plain) && foldable)
      tokens->push_back(phrase.substr(0, phrase.find_last_not_of(' ') + 1));
    else
      for (auto& word : encodedWords(plain)) tokens->push_back(word);
  }
  if (!rest.empty()) tokens->push_back(rest);  // the address as it stands (RFC 6532 when not ASCII)
}

/* An address header (From, Sender, To, Cc, Bcc): the list split between
 * addresses (at commas outside quotes, angle brackets and comments), each
 * address with an encoded display name, folded between addresses or
 * between the words of one. A list that is all ASCII and fits one line is
 * written as it stands. */
std::string addressHeader(const std::string& name, const std::string& utf8, const char* lineEnd) {
  std::string value = QuoteAddressEntry(blanked(utf8));
  if (ascii(value) && name.size() + 2 + value.size() <= kFoldAt) return name + ": " + value;
  std::vector<std::string> addresses;
  std::string current;
  bool quoted = false;
  int angle = 0, comment = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      current += c;
      current += value[++i];
      continue;
    }
    if (c == '"' && comment == 0) quoted = !quoted;
    if (!quoted) {
      if (c == '<') ++angle;
      if (c == '>' && angle > 0) --angle;
      if (c == '(') ++comment;
      if (c == ')' && comment > 0) --comment;
    }
    if (c == ',' && !quoted && angle == 0 && comment == 0) {
      addresses.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  addresses.push_back(current);
  std::vector<std::string> tokens;
  for (size_t i = 0; i < addresses.size(); ++i) {
    size_t before = tokens.size();
    addressTokens(addresses[i], &tokens);
    if (i + 1 < addresses.size() && tokens.size() > before) tokens.back() += ",";
  }
  if (!tokens.empty() && !tokens.back().empty() && tokens.back().back() == ',') tokens.back().pop_back();
  return foldedLine(name, tokens, lineEnd);
}

/* The header writer's state for one message. */
struct Headers {
  mimeconvert_info* ctx;
  LSXLsiSession* session;
  NOTEHANDLE note;  // the evaluation note
  const char* options;
  bool file;
  const char* lineEnd;
  bool recipients = false;
  STATUS status = NOERROR;
  std::string fromValue{}; /* of the From line written */

  /* Writes one line (cut to the message buffer) and its line end. A line
   * longer than a caller's buffer goes out in pieces, the buffer handed to
   * the output callback between them. */
  void line(std::string text) {
    // A journal report names its sender once when From says the same.
    if (ctx->envelope != 0 && text.compare(0, 8, "Sender: ") == 0 && text.substr(8) == fromValue) return;
    if (text.compare(0, 6, "From: ") == 0) fromValue = text.substr(6);
    text = bounded(text) + lineEnd;
    size_t piece = text.size();
    if (ctx->target == MIME_TARGET_BUFFER && ctx->capacity > 1 && piece > ctx->capacity - 1)
      piece = ctx->capacity - 1;
    for (size_t at = 0; at < text.size() && status == NOERROR; at += piece) {
      STATUS st = MimeOutText(ctx, text.data() + at, std::min(piece, text.size() - at));
      if (st != NOERROR) status = st;
    }
  }
  /* No physical line over 998 bytes: a longer one is folded at its last
   * blank that keeps it under, or where it has none, cut between whole
   * characters. The writers of text and address headers fold their own
   * values; this holds the other sources (Received values, options). */
  std::string bounded(const std::string& text) const {
    const std::string end = lineEnd;
    std::string out;
    size_t at = 0;
    while (at <= text.size()) {
      size_t next = text.find(end, at);
      std::string one = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
      while (one.size() > kLongestLine) {
        size_t blank = one.find_last_of(' ', kLongestLine);
        if (blank == std::string::npos || blank == 0 || one.find_first_not_of(' ') >= blank) {
          cutTo(&one, kLongestLine);
          break;
        }
        out += one.substr(0, blank) + end;
        one = one.substr(blank);
      }
      out += one;
      if (next == std::string::npos) break;
      out += end;
      at = next + end.size();
    }
    return out;
  }
  /* An option of the MIME option string: true when present. */
  bool option(const char* name, std::string* value) {
    char text[QX_MESSAGE_BUFFER_SIZE];
    if (!ExtractProperty(options, name, text)) return false;
    *value = blanked(text);
    return true;
  }
  std::string text(const char* name) { return blankedLmbcs(itemText(note, name)); }
  /* The whole text of the item (entries joined by ","), in UTF-8. */
  std::string utf8(const char* name) {
    std::vector<std::string> texts = itemTexts(note, name, ",", kWholeValue);
    return blanked(utf8Of(session, texts.empty() ? std::string() : texts.front()));
  }
  /* An option's value in UTF-8 (options are text of the platform set). */
  bool utf8Option(const char* name, std::string* value) {
    if (!option(name, value)) return false;
    *value = utf8Of(session, *value);
    return true;
  }
};

bool needsLookup(const Headers& h, const std::string& name) {
  int level = h.ctx->resolve_inet;
  if (level >= 1 && name.find('=') != std::string::npos) return true;
  size_t at = name.find('@');
  return level >= 2 && at != std::string::npos && name.find('.', at) != std::string::npos;
}

/* The resolution rule: the directory's header text for the name (label
 * given), or false when the name is not looked up or not resolved. */
bool resolveName(Headers& h, const std::string& name, const char* label, std::string* header) {
  if (!needsLookup(h, name)) return false;
  char out[256];
  STATUS st = LookupItemForUser(h.session, nullptr, "$Users", name.c_str(), "InternetAddress", out, sizeof out, 0, 0,
                                0, 0, label, nullptr, 0, nullptr, nullptr);
  if (st != NOERROR && st != 725) return false;
  *header = out;
  return true;
}

/* The address of a lookup's header text: the text after "Label: ",
 * reduced to its address. */
std::string addressOfHeader(const std::string& header, const char* label) {
  std::string rest = header;
  size_t skip = strlen(label) + 2;
  rest = rest.size() > skip ? rest.substr(skip) : std::string();
  char text[256];
  snprintf(text, sizeof text, "%s", rest.c_str());
  StripToAddress(text, 0);
  return text;
}

/* The abbreviated form of the name's first 255 bytes, cut between whole
 * characters (a zero trail byte is part of its character). */
std::string abbreviated(const std::string& name) {
  return AbbreviatedName(std::string_view(name).substr(0, qxtext::CutBytes(name, 255)));
}

bool beginsWith(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

std::string trimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

/* A time as an RFC 822 date; false when it cannot be converted. */
bool smtpDate(const TIMEDATE& time, std::string* out) {
  char text[QX_DATE_TEXT_SIZE * 2];
  if (!ConvertTIMEDATEToSMTPDate(&time, text)) return false;
  *out = text;
  return true;
}

/* The note's last save, else now, as an RFC 822 date. */
std::string modifiedOrNow(NOTEHANDLE note) {
  TIMEDATE t = {};
  std::string out;
  if (note) NSFNoteGetInfo(note, _NOTE_MODIFIED, &t);
  if ((t.Innards[0] || t.Innards[1]) && smtpDate(t, &out)) return out;
  OSCurrentTIMEDATE(&t);
  smtpDate(t, &out);
  return out;
}

/* A date item: its time, or with no time in it the note's last save or
 * now, as an RFC 822 date; else its text. */
std::string dateOfItem(NOTEHANDLE note, const char* name) {
  TIMEDATE t;
  std::string out;
  if (NSFItemGetTime(note, name, &t) && smtpDate(t, &out)) return out;
  out = modifiedOrNow(note);
  return out.empty() ? blankedLmbcs(itemText(note, name)) : out;
}

/* Subject text as the header writer's value (encoded words where it is not
 * ASCII), without the header name: used by the journal header cache. */
std::string encodedText(Headers& h, const std::string& lmbcs) {
  std::string line = textHeader("Subject", utf8Of(h.session, lmbcs), h.lineEnd);
  return line.substr(9);
}

/* A value that may already carry its header name ("From: ..."): the text
 * after it. */
std::string withoutLabel(const std::string& value, const char* name) {
  const std::string label = std::string(name) + ":";
  if (!beginsWith(value, label.c_str())) return value;
  size_t at = value.find_first_not_of(' ', label.size());
  return at == std::string::npos ? std::string() : value.substr(at);
}

/* To, Cc and Bcc through the directory: the first item of the list that
 * yields an entry, written as one folded address header. The lookup
 * writes into a stream of its own (it writes a list of any length there,
 * where a buffer would cut it), and the line is written from that. true
 * when a line was produced; result holds its value. */
bool recipientLine(Headers& h, const char* const* items, const char* label, std::string* result) {
  std::vector<char> buffer(QX_MESSAGE_BUFFER_SIZE);
  for (size_t i = 0; items[i] != nullptr; ++i) {
    if (i == 1 && !h.ctx->include_drafts) continue;
    int written = 0;
    char* streamed = nullptr;
    size_t streamedSize = 0;
    FILE* stream = open_memstream(&streamed, &streamedSize);
    buffer[0] = '\0';
    WORD n = LookupItemForMultipleUsersInField(h.session, nullptr, "$Users", h.note, items[i], "InternetAddress",
                                               buffer.data(), QX_MESSAGE_BUFFER_SIZE - 1, (WORD)h.ctx->resolve_inet,
                                               (WORD)h.ctx->journal_groups, 0, 0, 0, label, stream, &written);
    if (stream != nullptr) fclose(stream);
    std::string text(streamed != nullptr ? streamed : "", streamed != nullptr ? streamedSize : 0);
    free(streamed);
    text += std::string(buffer.data(), n);
    text = blanked(trimLineEnd(text));
    if (text.empty()) continue;
    *result = withoutLabel(text, label);
    h.line(addressHeader(label, *result, h.lineEnd));
    return true;
  }
  return false;
}

/* The address of "for ..." in a Received value (the default Bcc); found
 * set when the value holds "for ". */
bool receivedFor(const std::string& value, bool* found, std::string* address) {
  const char* text = value.c_str();
  const char* hit = stristr(text, "for ");
  if (hit == nullptr) return false;
  *found = true;
  if (hit > text && isalnum((unsigned char)hit[-1])) return false;
  const char* p = hit + 4;
  while (*p && !isalnum((unsigned char)*p) && *p != '"' && *p != '<') ++p;
  if (*p == '<') {
    const char* end = strchr(p + 1, '>');
    address->assign(p + 1, end ? end - p - 1 : strlen(p + 1));
  } else {
    if (*p == '"') ++p;
    const char* end = strchr(p, ';');
    address->assign(p, end ? end - p : strlen(p));
  }
  return true;
}

std::string profileOwner(Headers& h) {
  OmbryRTItem* item = h.ctx->item;
  DBHANDLE db = item ? item->database : NULLHANDLE;
  if (db == NULLHANDLE) return std::string();
  NOTEHANDLE profile = NULLHANDLE;
  if (NSFProfileOpen(db, "CalendarProfile", 15, nullptr, 0, FALSE, &profile) != NOERROR) return std::string();
  std::string owner = blankedLmbcs(itemText(profile, "Owner", ';'));
  cutTo(&owner, kJoinedRoom);
  NSFNoteClose(profile);
  return owner;
}

/* The address of an address text (the part in angle brackets, or the
 * text itself), or "" when it holds no '@'. */
std::string bareAddress(const std::string& text) {
  std::string address = text;
  cutTo(&address, 255);
  StripToAddress(address, 0);
  return address.find('@') == std::string::npos ? std::string() : address;
}

void mailboxSeparator(Headers& h) {
  std::string sender;  // UTF-8
  if (!present(h.note, "From")) {
    sender = "unknown@xxx";
  } else {
    std::string from = h.text("From");
    std::string header;
    // An address text is read in its first 255 bytes, cut between whole
    // characters (a zero trail byte is part of its character).
    if (from.empty()) {
      std::string text = h.text("INetFrom");
      text.resize(qxtext::CutBytes(text, 255));
      StripToAddress(text, 0);
      sender = utf8Of(h.session, text);
    } else if (resolveName(h, from, "Sender", &header)) {
      sender = addressOfHeader(header, "Sender");
    } else {
      std::string text = abbreviated(from);
      text.resize(qxtext::CutBytes(text, 255));
      StripToAddress(text, 0);
      sender = utf8Of(h.session, text);
    }
    // A sender named without an address (a directory name the lookup did
    // not resolve): the internet address the note carries, where it has
    // one. The separator is no header, so a name in another script would
    // reach it as raw bytes.
    if (sender.find('@') == std::string::npos || !ascii(sender)) {
      for (const char* item : {"INetFrom", "$INETPrincipal"}) {
        std::string address = bareAddress(h.utf8(item));
        if (!address.empty()) {
          sender = address;
          break;
        }
      }
    }
    cutTo(&sender, 127);
    if (sender.empty()) sender = "unknown";
  }
  if (sender.find('@') == std::string::npos) {
    const char* domain = h.ctx->internet_domain[0] ? h.ctx->internet_domain : "xxx";
    if (sender.size() + 1 + strlen(domain) <= 127)
      sender += std::string("@") + domain;
    else if (sender.size() + 4 <= 127)
      sender += "@xxx";
    else
      sender = sender.substr(0, 123) + "@xxx";
  }
  std::string date;
  if (present(h.note, "DeliveredDate")) date = dateOfItem(h.note, "DeliveredDate");
  if (date.empty()) date = modifiedOrNow(h.note);
  h.line("From " + sender + " " + (date.empty() ? std::string("UNKNOWN-DATE") : date));
}

void fromLine(Headers& h) {
  std::string value;
  if (h.utf8Option("ExpFrom=", &value)) {
    if (!value.empty()) h.line(addressHeader("From", value, h.lineEnd));
    return;
  }
  if (!(value = h.utf8("$INETPrincipal")).empty()) return h.line(addressHeader("From", value, h.lineEnd));
  if (!(value = h.text("Principal")).empty()) {
    if (beginsWith(value, "cn=")) value = abbreviated(value);
    return h.line(addressHeader("From", utf8Of(h.session, value), h.lineEnd));
  }
  if (!(value = h.utf8("INetFrom")).empty()) return h.line(addressHeader("From", value, h.lineEnd));
  // No sender named: the generated words as the display name of the
  // domain's postmaster, an address every reader parses and shows and
  // that a reply can reach.
  if (!present(h.note, "From"))
    return h.line("From: " + generatedWords() + " <postmaster@" + addressDomain(h.ctx->internet_domain) + ">");
  value = h.text("From");
  std::string header;
  if (h.ctx->resolve_inet == 0 && beginsWith(value, "cn=")) value = abbreviated(value);
  if (resolveName(h, value, "From", &header))
    value = blanked(header);  // the directory's text is UTF-8 already
  else
    value = utf8Of(h.session, value);
  value = trimLineEnd(value);
  if (value.empty()) return h.line(std::string("From: ") + kNotRetrieved);
  h.line(addressHeader("From", withoutLabel(value, "From"), h.lineEnd));
}

void senderLine(Headers& h) {
  std::string value = h.utf8("INetFrom");
  if (!value.empty()) return h.line(addressHeader("Sender", value, h.lineEnd));
  if (!present(h.note, "From")) return;
  value = h.text("From");
  std::string header;
  if (resolveName(h, value, "Sender", &header)) {
    char text[256];
    snprintf(text, sizeof text, "%s", blanked(header).c_str());
    StripToAddress(text, 0);
    value = text;
  } else {
    value = utf8Of(h.session, value);
  }
  value = trimLineEnd(value);
  if (value.empty()) return h.line(std::string("Sender: ") + kNotRetrieved);
  h.line(addressHeader("Sender", withoutLabel(value, "Sender"), h.lineEnd));
}

void toLine(Headers& h) {
  std::string value;
  if (h.utf8Option("ExpTo=", &value) && !value.empty()) {
    h.line(addressHeader("To", value, h.lineEnd));
    if (stristr(value.c_str(), "undisclosed-recipients") == nullptr) h.recipients = true;
    return;
  }
  static const char* const items[] = {"SendTo", "EnterSendTo", "INetSendTo", nullptr};
  std::string result;
  if (recipientLine(h, items, "To", &result)) {
    if (stristr(result.c_str(), "undisclosed-recipients") == nullptr) h.recipients = true;
    return;
  }
  // No recipients named: an empty group, which readers take for none.
  const char* who = "undisclosed-recipients";
  switch (h.ctx->calendar_kind) {
    case MIME_CALENDAR_TODO: who = "\"To Do\""; break;
    case MIME_CALENDAR_JOURNAL: who = "Journal"; break;
    case MIME_CALENDAR_ENTRY: who = "Calendar"; break;
    default: break;
  }
  h.line(std::string("To: ") + who + ":;");
}

void ccLine(Headers& h) {
  std::string value;
  if (h.utf8Option("ExpCopyTo=", &value) && !value.empty()) {
    h.line(addressHeader("Cc", value, h.lineEnd));
    h.recipients = true;
    return;
  }
  static const char* const items[] = {"CopyTo", "EnterCopyTo", "INetCopyTo", nullptr};
  std::string result;
  if (recipientLine(h, items, "Cc", &result)) h.recipients = true;
}

void bccLines(Headers& h) {
  std::string value;
  if (h.utf8Option("ExpBlindCopyTo=", &value) && !value.empty()) {
    h.line(addressHeader("Bcc", value, h.lineEnd));
    h.recipients = true;
  } else {
    static const char* const items[] = {"BlindCopyTo", "EnterBlindCopyTo", "INetBlindCopyTo", nullptr};
    std::string result;
    if (recipientLine(h, items, "Bcc", &result)) {
      h.recipients = true;
    } else if (!(value = h.utf8("BlindCopyTo")).empty()) {
      h.line(addressHeader("Bcc", value, h.lineEnd));
      h.recipients = true;
    }
  }

  // The default Bcc: the DefaultBCC= option, the "for" of a Received
  // value, or for received mail the owner of the calendar profile.
  char* accumulated = h.session->internal ? h.session->internal->bcc_text : nullptr;
  bool pending = accumulated != nullptr && accumulated[0] != '\0';
  if (h.recipients && !pending) return;
  std::string line;
  bool given = h.utf8Option("DefaultBCC=", &value);
  if (given && !value.empty()) {
    line = "Bcc: " + value;
    h.recipients = false;
  } else {
    bool found = false;
    if (!given) {
      for (const auto& received : itemTexts(h.note, "Received", ";", kJoinedRoom)) {
        std::string address;
        bool inside = false;
        bool any = receivedFor(blanked(received), &inside, &address);
        if (inside) {
          found = true;
          if (any) line = "Bcc: " + utf8Of(h.session, address);
          break;
        }
      }
    }
    TIMEDATE delivered;
    if (!found && NSFItemGetTime(h.note, "DeliveredDate", &delivered)) {
      std::string owner = profileOwner(h);
      std::string header;
      if (resolveName(h, owner, "Bcc", &header))
        owner = blanked(header);  // the directory's text is UTF-8 already
      else
        owner = utf8Of(h.session, owner);
      if (!owner.empty()) line = beginsWith(owner, "Bcc:") ? owner : "Bcc: " + owner;
      h.recipients = false;
    }
  }
  if (pending) {
    std::string extra = blanked(accumulated);
    if (line.empty())
      line = "Bcc: " + extra.substr(1);
    else
      line += extra;
    accumulated[0] = '\0';
  }
  if (!line.empty()) h.line(addressHeader("Bcc", withoutLabel(line, "Bcc"), h.lineEnd));
}

/* Received and Received-SPF: the values of every item as one header,
 * continued on lines of eight blanks; a new line where the text would pass
 * its room. */
void joinedItems(Headers& h, const char* item, const char* name) {
  std::string text;
  for (const auto& value : itemTexts(h.note, item, ";", kJoinedRoom)) {
    std::string v = blanked(value);
    if (text.empty()) {
      text = std::string(name) + ": " + v;
      continue;
    }
    std::string more = std::string(h.lineEnd) + "        " + v;
    if (text.size() + more.size() > kJoinedRoom) {
      h.line(text);
      text = "        " + v;
    } else {
      text += more;
    }
  }
  if (!text.empty()) h.line(text);
}

void subjectLine(Headers& h) {
  std::string value;
  if (h.utf8Option("ExpSubject=", &value) && !value.empty()) return h.line(textHeader("Subject", value, h.lineEnd));
  const char* item = present(h.note, "Subject") ? "Subject" : present(h.note, "Title") ? "Title" : nullptr;
  if (item == nullptr) {
    char line[128 + MAXPATH];
    snprintf(line, sizeof line, "Subject: Export of %s from %s", h.ctx->target_name, h.ctx->unid_text);
    return h.line(blanked(line));
  }
  value = h.utf8(item);
  if (value.empty()) return h.line(std::string("Subject: ") + kNotRetrieved);
  h.line(textHeader("Subject", value, h.lineEnd));
}

void dateLine(Headers& h) {
  std::string value;
  if (h.option("ExpDate=", &value)) {
    h.line("Date: " + (value.empty() ? std::string(kNotRetrieved) : value));
    return;
  }
  if (h.ctx->json) return;
  const char* item = present(h.note, "PostedDate") ? "PostedDate"
                     : present(h.note, "OriginalModTime") ? "OriginalModTime"
                                                            : nullptr;
  value = item ? dateOfItem(h.note, item) : modifiedOrNow(h.note);
  if (value.empty() && item == nullptr) {
    char today[64];
    todayText(today, sizeof today, "%02d/%02d/%04d (mm/dd/yyyy)");
    value = today;
  }
  h.line("Date: " + (value.empty() ? std::string(kNotRetrieved) : value));
}

void priorityLines(Headers& h) {
  std::string value;
  bool important = itemText(h.note, "Importance") == "1";
  if (h.option("ExpImportance=", &value) && !value.empty())
    h.line("X-MSMail-Priority: " + value);
  else if (!(value = h.text("X_MSMail_Priority")).empty())
    h.line("X-MSMail-Priority: " + value);
  else if (important)
    h.line("X-MSMail-Priority: High");
  if (!(value = h.text("X_Priority")).empty())
    h.line("X-Priority: " + value);
  else
    h.line(important ? "X-Priority: 1" : "X-Priority: 3");
  if (important) h.line("Importance: High");
}

void trackLine(Headers& h) {
  std::string value;
  if (h.option("MimeTrack=", &value) && !value.empty()) return h.line(value);
  std::vector<std::string> tracks = itemTexts(h.note, "$MIMETrack", ",", kLineRoom);
  if (!tracks.empty()) {
    std::string text;
    for (const auto& track : tracks) {
      if (!text.empty()) text += h.lineEnd;
      text += "X-MIMETrack: " + (track.empty() ? std::string(kNotRetrieved) : blanked(track));
    }
    return h.line(text);
  }
  h.line(std::string("X-MIMETrack: Produced By Ombry Software's ") + ProductLabel(h.session));
}

}  // namespace

/* ---- The "JournalHeader" cache ---- */

/* The envelope data of the message, one labelled line each, appended to
 * the session cache "JournalHeader" for the journal report that a later
 * conversion writes. Values from the note keep to their line: CR, LF and
 * NUL become blanks. */
void journalHeaderLines(Headers& h) {
  mimeconvert_info* ctx = h.ctx;
  const WORD level = (WORD)ctx->cache_journal_header;
  const std::string L = h.lineEnd;
  std::vector<std::string> lines;
  const auto lookupText = [](const char* text, size_t n) {
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return blanked(out);
  };

  // 1. Sender.
  const std::string from = present(h.note, "From") ? h.text("From") : std::string();
  if (from.empty()) {
    lines.push_back("Sender: <unidentified>");
  } else {
    char out[256] = "";
    STATUS st = ERR_NOT_FOUND;
    if (needsLookup(h, from))
      st = LookupItemForUser(h.session, nullptr, "$Users", from.c_str(), "InternetAddress", out, sizeof out, 0, 0, 0,
                             level, "Sender", nullptr, 0, nullptr, nullptr);
    out[sizeof out - 1] = '\0';
    if (st == NOERROR || st == 725)
      lines.push_back(lookupText(out, strlen(out)));
    else
      lines.push_back(addressHeader("Sender", utf8Of(h.session, abbreviated(from)), L.c_str()));
  }

  // 2. Subject.
  std::string prefix;
  h.option("PrependSubject=", &prefix);
  const std::string subject = present(h.note, "Subject") ? h.text("Subject") : std::string();
  lines.push_back("Subject: " + prefix + (subject.empty() ? subject : encodedText(h, subject)));

  // 3. Message-ID.
  ORIGINATORID oid{};
  NSFNoteGetInfo(h.note, _NOTE_OID, &oid);
  char id[64];
  snprintf(id, sizeof id, "Message-ID: <OF%.8lX.%.8lX-ON%.8lX@", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[0]);
  const char* domain = ctx->internet_domain[0] != '\0' ? ctx->internet_domain
                       : ctx->domain[0] != '\0'        ? ctx->domain
                                                       : "Quillonex";
  lines.push_back(std::string(id) + blanked(domain) + ">");

  // 4-6. Recipients.
  struct Field {
    const char* item;
    const char* inet;
    const char* label;
  } fields[] = {{"SendTo", "INetSendTo", "To"}, {"CopyTo", "INetCopyTo", "Cc"}, {"BlindCopyTo", "INetBlindCopyTo", "Bcc"}};
  std::vector<char> buffer(4096, '\0');
  for (const Field& f : fields) {
    const char* item = present(h.note, f.item) ? f.item : present(h.note, f.inet) ? f.inet : nullptr;
    if (item == nullptr) continue;
    int written = 0;
    const WORD n = LookupItemForMultipleUsersInField(h.session, nullptr, "$Users", h.note, item, "InternetAddress",
                                                     buffer.data(), 4095, (WORD)ctx->resolve_inet,
                                                     (WORD)ctx->journal_header_groups, 0, 0, level,
                                                     level == 1 ? "Recipient" : f.label, nullptr, &written);
    if (n == 0) continue;
    // The lookup's lines, each with the conversion's line end.
    std::string text(buffer.data(), std::min<size_t>(n, 4095));
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string one = lookupText(text.data() + at, end - at);
      if (!one.empty()) lines.push_back(one);
      at = end + 1;
    }
  }

  // 7. The recipient named by a Received value.
  for (const auto& received : itemTexts(h.note, "Received", ";", kJoinedRoom)) {
    std::string address;
    bool found = false;
    const bool any = receivedFor(blanked(received), &found, &address);
    if (!found) continue;
    if (any) lines.push_back(std::string(level == 1 ? "Recipient" : "Bcc") + ": " + blanked(address));
    break;
  }

  // 8. Blind copies gathered by the name space.
  char* accumulated = h.session->internal ? h.session->internal->bcc_text : nullptr;
  if (accumulated != nullptr && accumulated[0] != '\0') {
    std::string extra = blanked(accumulated);
    if (extra[0] == ',' || extra[0] == ';') extra.erase(0, 1);
    lines.push_back("Bcc: " + extra);
    accumulated[0] = '\0';
  }

  for (std::string& one : lines) {
    cutTo(&one, kLineRoom - 3);
    one += L;
    h.session->CopyToCachedStuff((DWORD)one.size(), "JournalHeader", one.data(), 0);
  }
}

STATUS WriteMIMEHeaderLines(mimeconvert_info* ctx) {
  if (ctx == nullptr || ctx->target == MIME_TARGET_NOTE) return NOERROR;
  Headers h{ctx, ctx->session, ctx->eval_note ? ctx->eval_note : ctx->note,
            ctx->mime_options ? ctx->mime_options : "", ctx->target == MIME_TARGET_FILE,
            ctx->line_end ? ctx->line_end : "\r\n"};
  if (ctx->session->internal != nullptr) {
    char* domain = ctx->session->internal->internet_domain;
    if ((domain[0] == '\0' || strcmp(domain, "xxx") == 0) && ctx->internet_domain[0] != '\0')
      snprintf(domain, 258, "%s", ctx->internet_domain);
  }
  // Header lines would break the JSON document.
  if (ctx->json) return h.status;
  if (ctx->cache_journal_header) journalHeaderLines(h);
  std::string value;
  mailboxSeparator(h);
  fromLine(h);
  senderLine(h);
  toLine(h);
  ccLine(h);
  if (!ctx->cache_journal_header) bccLines(h);

  if (h.option("ExpReceived=", &value) && !value.empty())
    h.line("Received: " + value);
  else
    joinedItems(h, "Received", "Received");
  joinedItems(h, "Received_SPF", "Received-SPF");

  if (h.option("ExpMimeVer=", &value) && !value.empty())
    h.line(value);
  else if (present(h.note, "MIME_Version"))
    h.line("MIME-Version: " + ((value = h.text("MIME_Version")).empty() ? std::string(kNotRetrieved) : value));
  else
    h.line("MIME-Version: 1.0");

  subjectLine(h);
  if (present(h.note, "$MessageID"))
    h.line("Message-ID: " + ((value = h.text("$MessageID")).empty() ? std::string(kNotRetrieved) : value));
  dateLine(h);
  h.line(std::string("X-Notes-Item: ") + ctx->unid_text + ";" + h.lineEnd + " name=UNID");
  if (ctx->envelope != 0) {
    const std::string mark = std::string("X-MS-Journal-Report: ") + h.lineEnd + "Keywords: " + h.lineEnd;
    const STATUS st = MimeOutText(ctx, mark.data(), mark.size());
    if (st != NOERROR && h.status == NOERROR) h.status = st;
  }
  if (h.file && ctx->all_fields && ctx->file) DumpFieldsToMIME(h.note, ctx->file);

  value.clear();  // only a date or the option makes this line
  bool deliveredGiven = h.option("ExpDeliveredDate=", &value);
  if (!deliveredGiven && present(h.note, "DeliveredDate")) value = dateOfItem(h.note, "DeliveredDate");
  if (!value.empty()) h.line("Delivery-date: " + value);

  priorityLines(h);
  trackLine(h);

  if (h.option("ExpUnsent=", &value) && !value.empty()) {
    h.line(value);
  } else if (ctx->note) {
    char ok[4] = "";
    NSFItemGetText(ctx->note, "$DelayedImagesOK", ok, sizeof ok);
    if (strcasecmp(ok, "ok") == 0) h.line("X-Unsent: 1");
  }
  if (h.option("ExpMimeOLE=", &value) && !value.empty())
    h.line(value);
  else
    h.line(std::string("X-MimeOLE: Produced By ") + ProductLabel(h.session) + " - " + version_string_brief);

  if (present(h.note, "Precedence")) {
    std::vector<std::string> entries;
    std::string joined;
    WORD count = NSFItemGetTextListEntries(h.note, "Precedence");
    for (WORD i = 0; i < count; ++i) {
      char entry[QX_MESSAGE_BUFFER_SIZE];
      WORD n = NSFItemGetTextListEntry(h.note, "Precedence", i, entry, sizeof entry);
      if (!joined.empty()) joined += ", ";
      joined += std::string(entry, n);
    }
    joined = blanked(joined);
    h.line("Precedence: " + (joined.empty() ? std::string(kNotRetrieved) : joined));
  }
  return h.status;
}

STATUS DumpFieldsToMIME(NOTEHANDLE note, FILE* file) {
  if (note == NULLHANDLE || file == nullptr) return NOERROR;
  BLOCKID item;
  STATUS st = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    char name[257];
    WORD nameLength = 0, flags = 0, type = 0;
    NSFItemQuery(note, item, name, sizeof name, &nameLength, &flags, &type, nullptr, nullptr);
    DumpFieldsRoutineToMIME(note, name, type, (WORD)(flags & ~ITEM_SUMMARY), file);
    st = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr);
  }
  return NOERROR;
}

STATUS DumpFieldsRoutineToMIME(NOTEHANDLE note, const char* itemName, WORD itemType, WORD flags, FILE* file) {
  if (itemName == nullptr || file == nullptr) return NOERROR;
  bool wanted = itemType == TYPE_NUMBER || itemType == TYPE_NUMBER_RANGE || itemType == TYPE_TIME ||
                itemType == TYPE_TIME_RANGE || itemType == TYPE_TEXT || itemType == TYPE_TEXT_LIST ||
                itemType == TYPE_RFC822_TEXT;
  if (!wanted) return NOERROR;
  char buffer[201];
  WORD n = NSFItemConvertToText(note, itemName, buffer, sizeof buffer, ',');
  // Free text: a value beyond ASCII goes out as encoded words of its UTF-8.
  std::string value = blanked(utf8Of(nullptr, std::string(buffer, n)));
  if (!ascii(value)) {
    std::string words;
    for (const auto& word : encodedWords(value)) words += (words.empty() ? "" : "\n ") + word;
    value = words;
  }
  if (strncasecmp(itemName, "X_", 2) == 0) {
    std::string name(itemName, strnlen(itemName, 64));
    for (auto& c : name) {
      if (c == '_') c = '-';
      if ((unsigned char)c <= ' ' || c == ':') c = '-';
    }
    if (flags)
      fprintf(file, "%s: %s;\n flags=%u\n", name.c_str(), value.c_str(), flags);
    else
      fprintf(file, "%s: %s\n", name.c_str(), value.c_str());
    return NOERROR;
  }
  static const char* const excluded[] = {"From",    "SendTo",       "CopyTo",   "BlindCopyTo",
                                         "Subject", "ReceivedDate", "Received", "Received_SPF"};
  for (const char* name : excluded)
    if (strcasecmp(itemName, name) == 0) return NOERROR;
  std::string name = blanked(itemName);
  if (flags)
    fprintf(file, "X-Notes-Item: %s;\n flags=%u; name=%s\n", value.c_str(), flags, name.c_str());
  else
    fprintf(file, "X-Notes-Item: %s;\n name=%s\n", value.c_str(), name.c_str());
  return NOERROR;
}
