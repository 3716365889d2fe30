/*
 * The id map's lookup made inline where every paragraph asks it, for its
 * own id and for the definitions it passes: the small ids are read by id
 * from the row the map keeps, the rest from the map itself.
 */
#pragma once

#include "engine/render/xmlparagraph.h"

namespace pabidmap {

inline WORD mapped(xmlproperties_info* record, WORD id) {
  return id < record->pabid_map_direct_count ? record->pabid_map_direct[id] : ConvertPABIDToMapping(record, id);
}

}  // namespace pabidmap
