/*
 * The shape of a MIME body kept as part items: which multipart each part
 * belongs to (by the boundary line it was read after), its media type with
 * the defaults of RFC 2046 (text/plain, message/rfc822 inside a digest),
 * its disposition. The choice of the body part and the keeping of every
 * other part both read it.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/global.h"
#include "platform/nsfnote.h"

namespace qxmime {

struct PartNode {
  DWORD index = 0;        /* ordinal among the items of the name */
  BYTE part_type = 0;     /* MIME_PART_PROLOG, _BODY, _EPILOG ... */
  std::string media;      /* lower case, defaults applied */
  std::string disposition; /* lower case, "" when none */
  std::string headers;    /* the part's header text */
  std::string boundary;   /* of a multipart: its own boundary */
  int parent = -1;        /* node of the enclosing multipart, -1 at the top */
  bool damaged = false;   /* counts that do not fit its value */
};

/* The nodes of the part items of the name, in order; empty when the item
 * is missing or no MIME part. */
std::vector<PartNode> ReadPartTree(NOTEHANDLE note, const char* itemName);

/* A media type the body reads as plain text: text/plain, a bare "text"
 * and the private text/x- types (RFC 2045 5.2, RFC 2046 4.1.4). */
bool PlainTextMedia(const std::string& media);

/* The node is inside the other (at any depth), or is it. */
bool Within(const std::vector<PartNode>& tree, int node, int ancestor);

}  // namespace qxmime
