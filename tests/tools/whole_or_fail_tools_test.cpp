/*
 * Whole or fail, through the programs: mutants of the fixture bodies (the
 * in-process test's mutator and kinds, a fixed seed), each with a known
 * paragraph right after the mutation in the same item value, stored in a
 * database of their own and run through every single-note command of
 * qxconvert (html, mime, ics, exporthtml, epub, an import into the note,
 * and richtext of the message read back from a mailbox), every collect
 * format, and qxcorvale -export and -convert; and, a test of its own, the
 * router with the hook library. Each run either exits
 * non-zero naming the record or document, with the note as stored and the
 * sentinel bytes at its output file untouched, or the visible text of what
 * it wrote holds the known paragraph (quoted-printable and base64 decoded,
 * books unzipped, every page of a collection read, markup left out).
 *
 * 30 mutants (a mutant whose paragraph another record's length claims, in a
 * stream that frames whole, is passed over: no reader can see it), about
 * 27 program runs each: about 70 s of processor time in the plain build,
 * within the 1,200 s every test entry has. Under the sanitizers every sixth
 * mutant runs (qxtest::sanitizedShare): the plain run judges them all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/nsf.h"
#include "support/body_mutants.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/note_items.h"
#include "support/sanitizer.h"
#include "support/test_env.h"
#include "tools/scratch_database.h"

namespace tools_whole_or_fail_tools_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;
using qxtest::Outcome;

const char kKnown[] = "ZQXKNOWNPARAGRAPH";
const char kImported[] = "ZQXIMPORTEDTEXT";
const char kSentinel[] = "SENTINEL BYTES";
/* What a single-note command's refusal names. */
const std::vector<std::string> kCause = {"record", "attachment"};
constexpr int kMutants = 30;

struct Mutant {
  std::string label;
  Bytes body;
};

/* The mutants, the same at every run. */
std::vector<Mutant> mutants() {
  std::vector<std::string> names;
  for (const char* dir : {"cd", "repro"})
    for (const auto& e : fs::directory_iterator(fs::path(QX_FIXTURES_DIR) / dir))
      if (e.path().extension() == ".cd") names.push_back(std::string(dir) + "/" + e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<Bytes> bodies;
  std::vector<std::vector<qxtest::RecordFrame>> framed;
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    Bytes b = qxtest::readFixture(name);
    std::vector<qxtest::RecordFrame> f = qxtest::RecordFrames(b);
    // The mutation and the paragraph near the start keep each run short.
    if (f.size() > 150) {
      b.resize(f[150].at);
      f.resize(150);
    }
    if (f.size() < 2) continue;
    bodies.push_back(b);
    framed.push_back(f);
    kept.push_back(name);
  }
  qxcdkit::RecordBuilder known;
  known.paragraph().text(kKnown).paragraph();
  std::mt19937 rng(1141218);
  std::vector<Mutant> out;
  for (int i = 0; (int)out.size() < kMutants; ++i) {
    const size_t which = rng() % bodies.size();
    const auto kind = (qxtest::MutantKind)(i % qxtest::kMutantKinds);
    Bytes body = qxtest::MutateBody(bodies[which], framed[which], kind, rng, known.bytes());
    // A paragraph that another record's length claims, in a stream that
    // frames whole, is not there for any reader: no road can be held to it.
    if (qxtest::KnownParagraphIn(body, kKnown) == qxtest::KnownParagraph::kHidden) continue;
    out.push_back({kept[which] + " #" + std::to_string(i) + " " + qxtest::kMutantKindNames[kind], std::move(body)});
  }
  return out;
}

/* ---- reading what a run wrote ---- */

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/* Quoted-printable decoded (soft breaks joined, =XX read), and every run of
 * base64 lines decoded after it. */
std::string decodedMime(const std::string& message) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '=' && i + 1 < message.size() && (message[i + 1] == '\r' || message[i + 1] == '\n')) {
      i += message[i + 1] == '\r' && i + 2 < message.size() && message[i + 2] == '\n' ? 2 : 1;
      continue;
    }
    if (message[i] == '=' && i + 2 < message.size() && isxdigit((unsigned char)message[i + 1]) &&
        isxdigit((unsigned char)message[i + 2])) {
      out += (char)std::stoi(message.substr(i + 1, 2), nullptr, 16);
      i += 2;
      continue;
    }
    out += message[i];
  }
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string decoded;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.size() < 16 || line.find_first_not_of(
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos)
      continue;
    int bits = 0, buffer = 0;
    for (char c : line) {
      const int v = value(c);
      if (v < 0) break;
      buffer = (buffer << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        decoded += (char)((buffer >> bits) & 0xFF);
      }
    }
  }
  return out + "\n" + decoded;
}

/* The text a reader sees: comments, scripts, styles and tags left out. */
std::string visible(const std::string& markup) {
  std::string out;
  size_t i = 0;
  while (i < markup.size()) {
    if (markup.compare(i, 4, "<!--") == 0) {
      const size_t end = markup.find("-->", i + 4);
      i = end == std::string::npos ? markup.size() : end + 3;
    } else if (markup[i] == '<') {
      for (const char* element : {"script", "style"}) {
        if (markup.compare(i + 1, strlen(element), element) == 0) {
          const size_t end = markup.find(std::string("</") + element, i);
          if (end != std::string::npos) i = end;
        }
      }
      const size_t end = markup.find('>', i);
      i = end == std::string::npos ? markup.size() : end + 1;
    } else {
      out += markup[i++];
    }
  }
  return out;
}

/* A calendar's folded lines joined. */
std::string unfolded(const std::string& calendar) {
  std::string out;
  for (size_t i = 0; i < calendar.size(); ++i) {
    if (calendar[i] == '\r' && i + 2 < calendar.size() && calendar[i + 1] == '\n' && calendar[i + 2] == ' ') {
      i += 2;
      continue;
    }
    if (calendar[i] == '\n' && i + 1 < calendar.size() && calendar[i + 1] == ' ') {
      i += 1;
      continue;
    }
    out += calendar[i];
  }
  return out;
}

class WholeOrFailToolsTest : public qxtest::ScratchDatabaseTest {
 protected:
  void SetUp() override {
    makeDatabase("wof-");
    logPath = fs::path(qxtest::dataDir()) / "log.txt";
  }
  void TearDown() override {
    for (const std::string& made : databases) NSFDbDelete(made.c_str());
    if (routed) qxtest::writeNotesIni({});
    ScratchDatabaseTest::TearDown();
  }

  /* A database of its own holding the mutant as a memo's Body: the note's
   * id and UNID. */
  void store(const fs::path& dir, const std::string& name, const Bytes& body, std::string* id, std::string* unid,
             const std::string& items = "") {
    NSFDbDelete(name.c_str());
    databases.push_back(name);
    ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", name}).code);
    std::ofstream(dir / "body.cd", std::ios::binary).write(reinterpret_cast<const char*>(body.data()), (long)body.size());
    // A sent memo (a posting time): the task's export passes over drafts.
    std::ofstream(dir / "memo.txt")
        << "Form text Memo\nSubject text Mutant\nPostedDate time 2026-12-14 14:30:00Z\nBody raw 1 @body.cd\n" << items;
    const Outcome put = run(QXDB_PROGRAM, {"put", name, (dir / "memo.txt").string()});
    ASSERT_EQ(0, put.code) << put.err;
    *id = put.out.substr(0, put.out.find('\n'));
    const Outcome list = run(QXDB_PROGRAM, {"list", name});
    const size_t at = list.out.find(*id);
    ASSERT_NE(std::string::npos, at) << list.out;
    const size_t from = list.out.find_first_not_of(' ', at + id->size());
    *unid = list.out.substr(from, 32);
  }

  /* The note's Body as stored; "" when it cannot be read. */
  static std::string bodyOf(const std::string& name, const std::string& id) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(name.c_str(), &db) != NOERROR) return "";
    NOTEHANDLE note = NULLHANDLE;
    std::string all;
    if (NSFNoteOpen(db, (NOTEID)strtoul(id.c_str(), nullptr, 16), 0, &note) == NOERROR) {
      for (const std::string& v : qxtest::ItemValueBytes(note, "Body")) all += v;
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    return all;
  }

  /* What the log file gained since at. */
  std::string logSince(size_t at) const {
    const std::string all = qxtest::readAll(logPath);
    return all.size() > at ? all.substr(at) : std::string();
  }

  /* One road's answer: the paragraph kept, or a refusal as the rule asks
   * (the cause named: a record, an attachment, or the document left out),
   * or a break, described. */
  void judge(const std::string& road, const std::string& label, const Outcome& r, const std::string& shown,
             const std::string& said, bool asStored, const std::vector<std::string>& named) {
    Count& c = counts[road];
    if (r.code == 0 && contains(shown, kKnown)) {
      ++c.kept;
      return;
    }
    std::string why;
    if (r.code == 0) why = "exit 0 without the paragraph";
    else if (std::none_of(named.begin(), named.end(), [&](const std::string& n) { return contains(said, n); }))
      why = "exit " + std::to_string(r.code) + " without naming the cause";
    else if (!asStored) why = "exit " + std::to_string(r.code) + " but the note or the output changed";
    if (why.empty()) {
      ++c.refused;
      return;
    }
    broken.push_back(road + ": " + label + ": " + why + "\n" + said.substr(0, 600));
  }

  Outcome program(const fs::path& dir, const std::string& path, const std::vector<std::string>& args) {
    return qxtest::runProgram(dir, path, args);
  }

  struct Count {
    int kept = 0, refused = 0;
  };
  std::map<std::string, Count> counts;
  std::vector<std::string> broken;
  std::vector<std::string> databases;
  fs::path logPath;
  bool routed = false;
};

/* Every file under dir as its visible text; books unzipped, messages
 * decoded. */
std::string writtenText(const fs::path& dir, const fs::path& work) {
  std::string all;
  if (!fs::exists(dir)) return all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = qxtest::readAll(e.path());
    if (bytes.compare(0, 2, "PK") == 0)
      all += visible(qxtest::runProgram(work / "unzip", "unzip", {"-p", e.path().string()}).out);
    else if (e.path().extension() == ".eml" || e.path().extension() == ".mht")
      all += visible(decodedMime(bytes));
    else if (e.path().extension() == ".json" || e.path().extension() == ".csv")
      all += bytes;
    else
      all += visible(bytes);
    all += "\n";
  }
  return all;
}

TEST_F(WholeOrFailToolsTest, EveryCommandIsWholeOrFailsOnMutatedBodies) {
  const std::string qxconvert = QXCONVERT_PROGRAM;
  // The sanitized run takes a share (see the head of this file).
  const std::vector<Mutant> all = qxtest::sanitizedShare(mutants(), 6);
  ASSERT_FALSE(all.empty());
  for (size_t n = 0; n < all.size(); ++n) {
    const Mutant& m = all[n];
    const fs::path dir = work / ("m" + std::to_string(n));
    fs::create_directories(dir);
    const std::string base = db.substr(0, db.size() - 4) + "-" + std::to_string(n);
    const std::string mdb = base + ".nsf", editDb = base + "-edit.nsf", sideDb = base + "-side.nsf";
    std::string id, unid, editId, editUnid;
    store(dir, mdb, m.body, &id, &unid);
    store(dir, editDb, m.body, &editId, &editUnid);
    if (HasFatalFailure()) return;
    NSFDbDelete(sideDb.c_str());
    databases.push_back(sideDb);
    ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", sideDb}).code);
    const std::string stored = bodyOf(mdb, id);
    ASSERT_FALSE(stored.empty()) << m.label;
    auto same = [&] { return bodyOf(mdb, id) == stored; };

    // The single-note commands to standard output.
    const Outcome html = program(dir, qxconvert, {"html", mdb, id});
    judge("html", m.label, html, visible(html.out), html.err, same() && html.out.empty(), kCause);
    const Outcome mime = program(dir, qxconvert, {"mime", mdb, id});
    judge("mime", m.label, mime, visible(decodedMime(mime.out)), mime.err, same() && mime.out.empty(), kCause);
    const Outcome ics = program(dir, qxconvert, {"ics", mdb, id});
    judge("ics", m.label, ics, unfolded(ics.out), ics.err, same() && ics.out.empty(), kCause);

    // The single-note commands to a file that holds sentinel bytes.
    for (const char* command : {"exporthtml", "epub"}) {
      const fs::path out = dir / (std::string("out.") + command);
      std::ofstream(out, std::ios::binary) << kSentinel;
      const Outcome r = program(dir, qxconvert, {command, mdb, id, out.string()});
      const std::string written = qxtest::readAll(out);
      const std::string shown =
          std::string(command) == "epub"
              ? visible(qxtest::runProgram(dir / "unzip", "unzip", {"-p", out.string()}).out)
              : visible(written);
      judge(command, m.label, r, shown, r.err, same() && written == kSentinel, kCause);
    }

    // The message read back from a mailbox and made rich text again.
    if (mime.code == 0) {
      const fs::path box = dir / "memo.mbox";
      std::ofstream(box, std::ios::binary) << mime.out;
      const Outcome read = program(dir, qxconvert, {"mbox", sideDb, box.string()});
      ASSERT_EQ(0, read.code) << m.label << ": " << read.err;
      const std::string note = read.out.substr(0, read.out.find('\n'));
      const Outcome rich = program(dir, qxconvert, {"richtext", sideDb, note});
      Outcome back = program(dir, qxconvert, {"html", sideDb, note});
      if (rich.code != 0) back = rich;
      judge("richtext", m.label, back, visible(back.out), back.err, true, kCause);
    }

    // Every collection format.
    for (const char* format : {"html", "xhtml", "mht", "eml", "epub", "json", "csv"}) {
      const fs::path out = dir / (std::string("collect-") + format);
      fs::create_directories(out);
      const Outcome r = program(dir, qxconvert, {"collect", mdb, format, (out / (std::string("docs.") + format)).string()});
      judge(std::string("collect ") + format, m.label, r, writtenText(out, dir), r.err, same(), {unid});
    }

    // The task's export.
    {
      const fs::path out = dir / "export";
      const size_t at = qxtest::readAll(logPath).size();
      const Outcome r = program(dir, QXCORVALE_PROGRAM,
                                {"-scope:all", "-fmt:eml", "-dir:" + out.string() + "/", "-export", mdb});
      judge("qxcorvale -export", m.label, r, writtenText(out, dir), r.err + logSince(at), same(), {unid});
    }

    // The import into the note: an edit of the note.
    {
      const fs::path page = dir / "add.html";
      std::ofstream(page) << "<p>" << kImported << "</p>";
      // Done, the stored body holds the text it held and the page's; else
      // it is as it was.
      const std::string before = bodyOf(editDb, editId);
      const Outcome r = program(dir, qxconvert, {"import", editDb, editId, page.string()});
      const std::string after = bodyOf(editDb, editId);
      judge("import", m.label, r, contains(after, kImported) ? after : std::string(), r.err, after == before, kCause);
    }

    // The task's conversion in place, last: it changes the note.
    {
      const size_t at = qxtest::readAll(logPath).size();
      const Outcome r = qxtest::run(dir, "QX_IDLE_DELAY_MS=50 " + qxtest::quoted(QXCORVALE_PROGRAM) +
                                             " -scope:all -convert " + qxtest::quoted(mdb));
      // Converted, the note's Body holds the message's parts as stored; a
      // long part is an attachment of the note, which mime writes out.
      std::string shown;
      if (r.code == 0) {
        shown = visible(decodedMime(bodyOf(mdb, id)));
        if (!contains(shown, kKnown)) shown += visible(decodedMime(program(dir, qxconvert, {"mime", mdb, id}).out));
      }
      judge("qxcorvale -convert", m.label, r, shown, r.err + logSince(at), same(), {unid});
    }
    fs::remove_all(dir);
  }
  for (const auto& [road, c] : counts) std::printf("%-20s kept %3d refused %3d\n", road.c_str(), c.kept, c.refused);
  for (const std::string& b : broken) ADD_FAILURE() << b;
}

/* The router: the hook library converts each mutant's memo on its update
 * in the mail box, and routersim (as "router") delivers what is left. The
 * message it delivers holds the known paragraph, or the hook left the memo
 * unconverted, its body as stored, with a line naming the record or the
 * attachment, and the router delivered it with its rich text: the mail is
 * not lost. The same 30 mutants; two router runs each, about 10 s of
 * processor time in the plain build (40 s on a loaded machine); every sixth
 * under the sanitizers. */
TEST_F(WholeOrFailToolsTest, TheRouterIsWholeOrFailsOnMutatedBodies) {
  const std::vector<Mutant> all = qxtest::sanitizedShare(mutants(), 6);
  ASSERT_FALSE(all.empty());
  routed = true;
  qxtest::writeNotesIni({"KitType=2", "ServerName=CN=mail1/O=Acme"});
  std::ofstream(work / "names.txt") << "Form text Server\nServerName text CN=mail1/O=Acme\n"
                                       "SMTPFullHostDomain text mail1.acme.example\n";
  NSFDbDelete("names.nsf");
  databases.push_back("names.nsf");
  ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", "names.nsf"}).code);
  ASSERT_EQ(0, run(QXDB_PROGRAM, {"put", "names.nsf", (work / "names.txt").string()}).code);
  const std::string items = "From text Alice Able <alice@acme.example>\nSendTo text bob@example.org\n";
  for (size_t n = 0; n < all.size(); ++n) {
    const Mutant& m = all[n];
    const fs::path dir = work / ("r" + std::to_string(n));
    fs::create_directories(dir / "bin");
    fs::copy_file(ROUTERSIM_PROGRAM, dir / "bin" / "router", fs::copy_options::overwrite_existing);
    std::string id, unid;
    store(dir, "mail.box", m.body, &id, &unid, items);
    if (HasFatalFailure()) return;
    const std::string stored = bodyOf("mail.box", id);
    ASSERT_FALSE(stored.empty()) << m.label;
    const auto router = [&](const char* step) {
      return qxtest::run(dir, "cd " + qxtest::quoted(dir.string()) + " && " +
                                  qxtest::quoted((dir / "bin" / "router").string()) + " --lib " +
                                  qxtest::quoted(TEXT_ROADS_HOOK_LIBRARY) + " " + step);
    };
    const Outcome update = router("update");
    ASSERT_EQ(0, update.code) << m.label << ": " << update.out << update.err;
    const bool left = bodyOf("mail.box", id) == stored;
    const Outcome route = router("route");
    ASSERT_EQ(0, route.code) << m.label << ": " << route.out << route.err;
    Outcome judged;
    std::string shown;
    if (left) {
      // Left unconverted: a refusal, whole when the router delivered the
      // rich text as stored.
      judged.code = 1;
      judge("router", m.label, judged, "", update.err + update.out,
            fs::exists(dir / "out" / (unid + ".rt")), kCause);
    } else {
      judged.code = 0;
      if (fs::exists(dir / "out"))
        for (const auto& e : fs::directory_iterator(dir / "out"))
          if (e.path().extension() == ".eml") shown += visible(decodedMime(qxtest::readAll(e.path())));
      judge("router", m.label, judged, shown, update.err + route.out + route.err, true, kCause);
    }
    fs::remove_all(dir);
  }
  for (const auto& [road, c] : counts) std::printf("%-20s kept %3d refused %3d\n", road.c_str(), c.kept, c.refused);
  for (const std::string& b : broken) ADD_FAILURE() << b;
}

}  // namespace

}  // namespace tools_whole_or_fail_tools_test
