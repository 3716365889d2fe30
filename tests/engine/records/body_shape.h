/*
 * A short text of a record chain for the tests of edits: one token per
 * record, so that a test states the whole rebuilt body in one line.
 *   P         paragraph break          D<id>   paragraph definition
 *   R<id>     paragraph reference      H<id>   CDPABHIDE naming a definition
 *   'text'    text run (a line break shows as |, a tab as >)
 *   A<len>    CDANCHOR of that record length
 *   HB / HE   pass-through HTML begin and end
 *   TB C TE   table begin, cell, table end
 *   B<sig> E<sig>  CDBEGIN / CDEND naming a construct (hexadecimal)
 *   other records as their signature in hexadecimal.
 */
#pragma once

#include <cstdio>
#include <string>

#include "engine/session/record_chain.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"

namespace qxrecords {

inline std::string shapeOf(bodycontext_info* context) {
  std::string out;
  char buffer[32];
  for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n)) {
    if (!out.empty()) out += ' ';
    const char* d = n->data;
    switch (n->signature) {
      case SIG_CDPARAGRAPH:
        out += 'P';
        break;
      case SIG_CDPABDEFINITION:
        snprintf(buffer, sizeof buffer, "D%u", qxp::getU16(d, CDPABDEFINITION_PABID));
        out += buffer;
        break;
      case SIG_CDPABREFERENCE:
        snprintf(buffer, sizeof buffer, "R%u", qxp::getU16(d, CDPABREFERENCE_PABID));
        out += buffer;
        break;
      case SIG_CDPABHIDE:
        snprintf(buffer, sizeof buffer, "H%u", qxp::getU16(d, CDPABHIDE_PABID));
        out += buffer;
        break;
      case SIG_CDTEXT:
        out += '\'';
        for (DWORD i = CDTEXT_SIZE; i < n->length; ++i)
          out += d[i] == '\0' ? '|' : (d[i] == '\t' ? '>' : d[i]);
        out += '\'';
        break;
      case SIG_CDANCHOR:
        snprintf(buffer, sizeof buffer, "A%lu", (unsigned long)n->length);
        out += buffer;
        break;
      case SIG_CDHTMLBEGIN:
        out += "HB";
        break;
      case SIG_CDHTMLEND:
        out += "HE";
        break;
      case SIG_CDTABLEBEGIN:
        out += "TB";
        break;
      case SIG_CDTABLECELL:
        out += 'C';
        break;
      case SIG_CDTABLEEND:
        out += "TE";
        break;
      case SIG_CDBEGIN:
      case SIG_CDEND:
        snprintf(buffer, sizeof buffer, "%c%X", n->signature == SIG_CDBEGIN ? 'B' : 'E',
                 qxp::getU16(d, CDBEGIN_SIGNATURE));
        out += buffer;
        break;
      default:
        snprintf(buffer, sizeof buffer, "%X", n->signature);
        out += buffer;
        break;
    }
  }
  return out;
}

}  // namespace qxrecords
