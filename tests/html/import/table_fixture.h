/*
 * A fixture for the table analysis and the table skeletons: parses markup,
 * measures its first table at level 1 as the walk does, writes the
 * skeleton, and reads the chain back as record-dump lines.
 */
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/construct/tables.h"
#include "engine/session/lsxsessi.h"
#include "html/import/table_analysis.h"
#include "html/import/tree_queries.h"
#include "html/import/table_skeleton.h"
#include "qxplenimar/lsxsessi.h"
#include "tests/html/import/walk_fixture.h"

namespace qximport {

class TableTest : public WalkTest {
 protected:
  void TearDown() override {
    global_adjustable_table = 0;
    WalkTest::TearDown();
  }

  /* The table's first child as the walk passes it to the counter. */
  static _node* firstOf(_node* table) {
    _node* first = table->first_child;
    if (first != nullptr && first->tag == tag_colgroup && first->next != nullptr) first = first->next;
    return first;
  }

  /* Parses the markup and measures its nth table at the next level. */
  _node* measure(const std::string& markup, int nth = 0) {
    parse(markup);
    _node* table = element("table", nth);
    if (table == nullptr) table = element("pre");
    EXPECT_NE(nullptr, table);
    if (table == nullptr) return nullptr;
    CountParsedRowsAndColumns(import, firstOf(table), &rows, &columns);
    import->table_level += 1;
    if (qxp::getU16(process->pabreference_template, CDPABREFERENCE_PABID) == 0)
      qxp::putU16(process->pabreference_template, CDPABREFERENCE_PABID, 1);
    if (import->table_level <= HTMLIMPORT_KIND_LEVELS)
      import->table_pabid[import->table_level - 1] =
          qxp::getU16(process->pabreference_template, CDPABREFERENCE_PABID);
    ClearTableLevel(import, import->table_level);
    CheckParsedRowsAndColumnsForSpans(import, table->first_child);
    return table;
  }

  /* Measures and writes the skeleton of the nth table with the options
   * (an import always has an option text). */
  _node* skeleton(const std::string& markup, const char* options = "", int nth = 0) {
    _node* table = measure(markup, nth);
    if (table == nullptr) return nullptr;
    generate(table, options);
    return table;
  }
  void generate(_node* table, const char* options) {
    optionText = options != nullptr ? options : "";
    import->options = options != nullptr ? optionText.data() : nullptr;
    status = GenerateSparseTable(columns, rows, import, process.get(), table, 1);
    import->options = nullptr;
  }

  _internal_SESS* widths() { return session->internal; }
  const tablegrid_info& grid(int level = 1) { return import->table_grid[level - 1]; }

  /* One line per record of the chain: the record dump without its offset
   * column. */
  std::vector<std::string> dumpLines() const {
    std::vector<BYTE> canonical;
    for (record_storage* n = import->first_record; n != nullptr; n = n->next) {
      qxcdkit::HostImage image((WORD)n->signature, n->length);
      image.put(0, n->data, n->length);
      std::vector<BYTE> bytes = qxcdkit::toCanonical(image);
      if (bytes.size() & 1) bytes.push_back(0);
      canonical.insert(canonical.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::string> lines;
    std::istringstream in(qxcdkit::dumpRecords(canonical.data(), canonical.size()));
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 8 ? line.substr(8) : line);
    return lines;
  }

  /* The dump lines whose text contains the word. */
  std::vector<std::string> linesWith(const std::string& word) const {
    std::vector<std::string> out;
    for (const std::string& l : dumpLines())
      if (l.find(word) != std::string::npos) out.push_back(l);
    return out;
  }

  std::vector<record_storage*> recordsOf(WORD signature) const {
    std::vector<record_storage*> out;
    for (record_storage* n = import->first_record; n != nullptr; n = n->next)
      if (n->signature == signature) out.push_back(n);
    return out;
  }

  BYTE rows = 0, columns = 0;
  SWORD status = -1;
  std::string optionText;
};

}  // namespace qximport
