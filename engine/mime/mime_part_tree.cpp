/*
 * The shape of a MIME body kept as part items (mime_part_tree.h).
 */
#include "engine/mime/mime_part_tree.h"

#include <cstring>

#include "engine/mime/mime_header_params.h"
#include "engine/mime/mime_input_parts.h"
#include "engine/mime/mime_parts.h"
#include "platform/nsfitem.h"

namespace qxmime {

// Rebuilds the nesting of a message's parts from a flat run of items. ReadPartTree walks the items
// of one name in order and appends a node for each, linking it by position to an earlier node;
// Within climbs those parent links. PlainTextMedia judges a node's media string, which must
// already be lower case because its comparisons are exact.
bool PlainTextMedia(const std::string& media) {
  return media == "text/plain" || media == "text" || media.compare(0, 7, "text/x-") == 0;
}

bool Within(const std::vector<PartNode>& tree, int node, int ancestor) {
  // A node counts as within itself. The step limit ends the climb even if parent links formed a
  // loop.
  for (int at = node, steps = 0; at >= 0 && steps <= (int)tree.size(); at = tree[at].parent, ++steps)
    if (at == ancestor) return true;
  return false;
}

std::vector<PartNode> ReadPartTree(NOTEHANDLE note, const char* itemName) {
  std::vector<PartNode> tree;
  if (itemName == nullptr) return tree;
  const WORD nameLength = (WORD)strlen(itemName);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS walk = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
  if (walk != NOERROR || type != TYPE_MIME_PART) return tree;
  for (DWORD index = 0; walk == NOERROR; ++index) {
    PartNode node;
    node.index = index;
    LockedPart part;
    if (LockPart(value, length, &part) != NOERROR) {
      // A damaged item still gets its node, so a node's position in the vector stays equal to its
      // index.
      node.damaged = true;
    } else {
      node.part_type = part.header.cPartType;
      node.headers = part.header_text;
      std::string line(part.boundary, part.header.wBoundaryLen);
      part.Unlock();
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
      // A boundary may carry the line break that ends the part before it.
      const size_t starts = line.find_first_not_of("\r\n");
      line.erase(0, starts == std::string::npos ? line.size() : starts);
      // The enclosing multipart: the latest one whose boundary opened it.
      if (line.size() > 2 && line.compare(0, 2, "--") == 0) {
        const std::string name = line.substr(2);
        // For the line "--b1" the name is "b1"; if nodes 1 and 4 both have that boundary, the
        // backward search picks 4. Without a match the parent stays -1.
        for (int k = (int)tree.size() - 1; k >= 0; --k)
          if (!tree[k].boundary.empty() && tree[k].boundary == name) {
            node.parent = k;
            break;
          }
      } else if (!tree.empty()) {
        node.parent = tree[0].boundary.empty() ? -1 : 0;
      }
      node.media = MediaType(node.headers);
      if (node.media.empty() || node.media.find('/') == std::string::npos) {
        const bool digest = node.parent >= 0 && tree[node.parent].media == "multipart/digest";
        // Only an empty type gets a default; one without a slash, such as "text", is kept as it
        // stands.
        if (node.media.empty()) node.media = digest ? "message/rfc822" : "text/plain";
      }
      node.disposition = DispositionType(node.headers);
      if (node.media.compare(0, 10, "multipart/") == 0) {
        std::string field;
        if (HeaderField(node.headers, "Content-Type", &field)) node.boundary = HeaderParameter(field, "boundary").value;
      }
    }
    tree.push_back(node);
    walk = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
  }
  return tree;
}

}  // namespace qxmime
