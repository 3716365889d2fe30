/*
 * Header text read from internet mail: an unstructured value or an address
 * list as it stands on the header line (RFC 2047 encoded words, raw 8-bit
 * bytes) turned into text of the platform set, in one translation.
 */
#pragma once

#include <string>

class LSXLsiSession;

/* The value in LMBCS: encoded words decoded from the character set they
 * name (blanks between adjacent ones dropped), other bytes read as UTF-8
 * (RFC 6532; bytes that are not UTF-8 as windows-1252); text inside angle
 * brackets (an address) is kept as it is. */
std::string DecodeHeaderText(LSXLsiSession* session, const std::string& value);
/* The same for an address list (From, To, Cc): a display name whose
 * encoded words hold a comma or another special comes back as a quoted
 * string, so that the text still reads as the addresses it was. */
std::string DecodeAddressHeaderText(LSXLsiSession* session, const std::string& value);
