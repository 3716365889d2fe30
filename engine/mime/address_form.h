/*
 * One address as a header writes it: a display name that holds a comma or
 * another character with a meaning in an address list is put in a quoted
 * string, so that a reader does not split "Mueller, Joerg <a@example>" into
 * two addresses. Plain text in, plain text out, no other dependency: every
 * writer of From, To and Cc lines shares it.
 */
#pragma once

#include <string>

/* The entry (one address of a list, as a user or directory wrote it; UTF-8
 * or ASCII) with its display name quoted when the name needs it. An entry
 * that is a bare address, already quoted, or that holds more than one
 * address is returned as it stands. */
std::string QuoteAddressEntry(const std::string& entry);

/* A display name as a quoted string when it holds a special of RFC 5322
 * (its quotes and backslashes escaped), else as it stands. */
std::string QuotedDisplayName(const std::string& name);
