/*
 * routersim: a stand-in for the platform's router, HTTP, client and other
 * processes that load the hook library. What its source files share: the
 * itemizer (routersim_itemize.cpp) that turns a routed note into an
 * internet message, and the commands (routersim.cpp).
 */
#pragma once

#include <string>

#include "platform/standin/nsf.h"

namespace routersim {

/* The outcome of itemizing one note. */
struct Itemized {
  enum Kind { kMime, kRichText, kUnresolved, kFailed };
  Kind kind = kFailed;
  std::string text;    // the message (kMime) or the record dump (kRichText)
  std::string reason;  // what failed (kUnresolved, kFailed)
};

/* Builds the message of a note as a router would: header lines from the
 * note's items (From, To and Cc looked up in the directory; Subject, Date,
 * Message-ID, MIME-Version), then its MIME part items; every line ends CR
 * LF. A note whose body is not MIME gives the record dump of its body. */
Itemized itemize(NOTEHANDLE note);

/* Header helpers, for the tests of the itemizer. */
/* CR, LF and NUL become blanks. */
std::string blankControls(const std::string& text);
/* "Name: value" folded so that no line passes 998 characters, each line
 * ending CR LF. */
std::string headerLine(const std::string& name, const std::string& value);
/* A UTF-8 Subject: as it is when ASCII, else RFC 2047 encoded words of at
 * most 75 characters, folded. */
std::string subjectLine(const std::string& utf8);
/* RFC 5322 date of a TIMEDATE, in UTC ("Tue, 01 Jul 2025 10:00:00 +0000");
 * empty when the time does not convert. */
std::string rfc5322Date(const TIMEDATE& td);

}  // namespace routersim
