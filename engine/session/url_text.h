/*
 * URLs on their way into output and into stored bodies: the one check of
 * every writer for URLs that would run script in a reader's browser, and
 * the form a URL of LMBCS text takes in a document (ASCII only).
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/session/vector_path.h"
#include "platform/global.h"

class LSXLsiSession;

/* Whether a browser would run the URL as script: its scheme is
 * "javascript" or "vbscript", or it is a "data:" URL of an HTML or XHTML
 * document. The scheme is read as a browser reads it: case ignored, blanks
 * and control characters before it and inside it left out. A NULL URL is
 * none. */
bool IsScriptURL(const char* url, size_t length);
inline bool IsScriptURL(const std::string& url) { return IsScriptURL(url.data(), url.size()); }

/* IsScriptURL for a writer that leaves such a URL out (keeping the text or
 * image it was on): when it is one, a log line at debug level says what
 * was left out (what: "link", "image" ...). */
bool LeaveOutScriptURL(const char* url, size_t length, const char* what);
inline bool LeaveOutScriptURL(const std::string& url, const char* what) {
  return LeaveOutScriptURL(url.data(), url.size(), what);
}

/* LeaveOutScriptURL for a URL as it stands in an HTML attribute value:
 * its character references ("&#106;", "&#x09;", "&Tab;", "&colon;" ...)
 * read first, as a browser reads them. */
bool LeaveOutScriptURLInMarkup(const std::string& value, const char* what);

/* The URL of LMBCS text as a document carries it: ASCII bytes as they are,
 * every other character percent-encoded in UTF-8, and the host of a URL
 * with an authority ("scheme://host...") in its IDNA (ASCII) form when it
 * holds other characters and has one. */
std::string URLForOutput(LSXLsiSession* session, const char* lmbcs, size_t length);

/* URLForOutput without a copy where none is needed: the text itself (to its
 * NUL) when it is printable ASCII, else the form held in *converted. */
std::string_view URLForOutputView(LSXLsiSession* session, const char* lmbcs, size_t length,
                                  std::string* converted);

/* How many bytes from the start of text are printable ASCII (0x20 to
 * 0x7E; a NUL stops the count as any control character does), on the
 * given vector path: the scan with which URLForOutputView finds a URL that
 * goes out as it is, there so that each path can be run and compared. */
size_t PrintableAsciiLengthOn(VectorPath path, const char* text, size_t length);

/* A link target stored as a bare web host ("www.example.com/...") with
 * "http://" before it: as it stands it is a relative link, which goes
 * nowhere in a mail reader or a book. Any other URL is returned as it is. */
std::string WithWebScheme(const std::string& url);

/* Whether WithWebScheme puts "http://" before the URL. */
bool LacksWebScheme(std::string_view url);

/* The same for a URL already in UTF-8. */
std::string UTF8URLForOutput(const std::string& utf8);

/* A URL of a document in the character set csid as stored text: in LMBCS
 * (an ASCII URL as it is; one that does not translate as written). */
std::string URLInLmbcs(LSXLsiSession* session, const std::string& url, WORD csid);
