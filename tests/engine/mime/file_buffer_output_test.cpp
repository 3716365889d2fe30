/*
 * File and buffer output of the MIME writer: the multipart structure of a
 * text-only body, part headers chosen by the options, calendar entries,
 * the entry points' arguments, and the buffer's bounds and callback.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/mime/writer_fixture.h"
#include "engine/session/caches.h"
#include "qxplenimar/rtitem.h"

namespace mime_file_buffer_output_test {

namespace {

using qxwriter::Collected;
using qxwriter::count;
using qxwriter::readText;

// The helpers hand back what was written together with the status, so a test can look at the
// output of a failed export as well as of a good one.
class FileBufferOutputTest : public qxwriter::WriterFixture {
 protected:
  // The file is read back whatever the status was. After a failed export the result is therefore
  // what stands at that path, which the test of the kept file relies on.
  std::string exportFile(const std::string& name, const char* mimeOptions = "", STATUS* status = nullptr) {
    const std::string p = path(name);
    const STATUS st = item->ExportToMIME(p.c_str(), nullptr, nullptr, "HTML", mimeOptions, 0, "", 0, nullptr);
    if (status != nullptr) *status = st;
    return readText(p);
  }
  /* Buffer output through a callback, capacity bytes of buffer. */
  std::string exportBuffer(DWORD capacity, STATUS* status = nullptr, const char* mimeOptions = "") {
    // The collector is shared static state; without the clearing, pieces of an earlier export
    // would stand in front of this one's text.
    Collected::clear();
    // Sixteen guard bytes follow the capacity the writer is told of. With a capacity of 40 the
    // vector has 56 bytes, and 40 to 55 must still be '#' afterwards.
    std::vector<char> buffer(capacity + 16, '#');
    // Goes in as the buffer's capacity and comes back as the number of bytes still in the buffer,
    // those the callback was not given.
    DWORD length = capacity;
    const STATUS st = item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", mimeOptions, 0, "", 0, buffer.data(),
                                                  &length, Collected::callback, nullptr, nullptr, nullptr);
    if (status != nullptr) *status = st;
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ('#', buffer[i]) << "written past the buffer at " << i;
    // The callback got the earlier pieces and the buffer keeps the tail, so the whole message is
    // the two joined in this order.
    return Collected::text() + std::string(buffer.data(), length);
  }
  // Rebuilds the boundary the writer is expected to derive from the note's originator id: the
  // prefix, Innards[1] and then Innards[0] as eight upper-case hex digits each, and an underscore.
  // With 0x1A and 0x2B, "=_alt1 " gives "=_alt1 0000001A0000002B_". It must be asked for while the
  // note is still open.
  std::string boundary(const char* prefix) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // Two groups of eight digits and the terminating null.
    char digits[17];
    snprintf(digits, sizeof digits, "%.8lX%.8lX", (unsigned long)oid.Note.Innards[1],
             (unsigned long)oid.Note.Innards[0]);
    return std::string(prefix) + digits + "_";
  }
};

// The same body is exported both ways, since file output ends its lines with LF alone and buffer
// output with CR LF. The counts of exactly one catch a level or part written twice, which a plain
// search would let through.
TEST_F(FileBufferOutputTest, ATextOnlyBodyIsOneHtmlPartInATopLevelAlternative) {
  plainBody({"Memowords"});
  STATUS st = 0;
  const std::string file = exportFile("memo.eml", "", &st);
  ASSERT_EQ(NOERROR, st) << file;
  const std::string A = boundary("=_alt1 "), R = boundary("=_rel0 ");
  const size_t top = file.find("Content-type: multipart/alternative; \n\tboundary=\"" + A + "\"; \n type=\"text/html\"\n\n");
  ASSERT_NE(std::string::npos, top) << file;
  // No related level: its boundary is nowhere, nor a second alternative header.
  EXPECT_EQ(std::string::npos, file.find(R)) << file;
  EXPECT_EQ(1u, count(file, "boundary=\"" + A + "\""));
  EXPECT_EQ(1u, count(file, "\n--" + A + "\nContent-type: text/html; charset=\"us-ascii\"\n\n"));
  EXPECT_NE(std::string::npos, file.find("Memowords"));
  EXPECT_NE(std::string::npos, file.find("\n--" + A + "--\n"));
  EXPECT_EQ(std::string::npos, file.find('\r'));

  // Buffer output: the same structure with CR LF.
  const std::string buffer = exportBuffer(4096, &st);
  ASSERT_EQ(NOERROR, st) << buffer;
  EXPECT_NE(std::string::npos, buffer.find("Content-type: multipart/alternative; \r\n\tboundary=\"" + A + "\""));
  EXPECT_EQ(1u, count(buffer, "\r\n--" + A + "\r\nContent-type: text/html; charset=\"us-ascii\"\r\n\r\n"));
  EXPECT_NE(std::string::npos, buffer.find("Memowords"));
  EXPECT_NE(std::string::npos, buffer.find("\r\n--" + A + "--\r\n"));
  EXPECT_EQ(std::string::npos, buffer.find(R)) << buffer;
  EXPECT_EQ(1u, count(buffer, "boundary=\"" + A + "\""));
  // A piece is handed over before it fills the buffer, so each is strictly shorter than the
  // capacity given above.
  for (size_t piece : Collected::pieces()) EXPECT_LT(piece, 4096u);
}

/* The structure a reader finds: every boundary line of the message is one
 * that a multipart header declares, and no preamble or epilogue holds a
 * boundary line. Empty when it is so, else the faults. */
std::string structureFaults(const std::string& file) {
  // The script is written beside the message, so it goes into the same folder as the file under
  // test.
  const std::string script = file + ".py";
  FILE* f = fopen(script.c_str(), "w");
  if (f == nullptr) return "cannot write " + script;
  // Decoding as latin-1 maps every byte to one character, so no message can fail to decode. Each
  // line starting with "--=_" is tried twice: without its leading dashes as an opening line, and
  // without the last two characters as well as a closing line. "--=_x_--" thus matches a declared
  // "=_x_".
  fputs("import email, email.policy, sys\n"
        "raw = open(sys.argv[1], 'rb').read().decode('latin-1')\n"
        "msg = email.message_from_string(raw, policy=email.policy.default)\n"
        "declared = set()\n"
        "for part in msg.walk():\n"
        "    if part.is_multipart():\n"
        "        declared.add(part.get_boundary())\n"
        "        for name, text in (('preamble', part.preamble), ('epilogue', part.epilogue)):\n"
        "            for line in (text or '').splitlines():\n"
        "                if line.startswith('--'):\n"
        "                    print('%s of %s: %s' % (name, part.get_content_type(), line))\n"
        "for line in raw.splitlines():\n"
        "    if line.startswith('--=_') and line[2:] not in declared and line[2:-2] not in declared:\n"
        "        print('undeclared: ' + line)\n",
        f);
  // Closing flushes the script to disk, which has to happen before python3 is started on it.
  fclose(f);
  std::string out;
  // Error output is joined to standard output, so a Python traceback makes the result non-empty
  // and fails the caller's comparison.
  FILE* p = popen(("python3 '" + script + "' '" + file + "' 2>&1").c_str(), "r");
  if (p == nullptr) return "cannot run python3";
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  if (pclose(p) != 0) out += "python3 failed";
  return out;
}

// Runs the text-only and the image body through both outputs, because the image adds the related
// level and with it another boundary to declare.
TEST_F(FileBufferOutputTest, EveryBoundaryLineIsDeclaredByAHeader) {
  const std::vector<BYTE> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                 0xFF, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  for (const bool image : {false, true}) {
    SCOPED_TRACE(image ? "with an image" : "text only");
    // The previous body has to go first, or the new records would be added to it; the item is then
    // bound again to read the new one.
    NSFItemDelete(note, "Body", 4);
    qxcdkit::RecordBuilder b;
    b.paragraph().text("Structurewords");
    if (image) b.paragraph().image(1, 1, 1, gif);
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    rebind();
    STATUS st = 0;
    const std::string file = exportFile(image ? "image.eml" : "text.eml", "", &st);
    ASSERT_EQ(NOERROR, st) << file;
    // Comparing with the flag checks both directions: the related level must be there with an
    // image and must be absent without one.
    EXPECT_EQ(image, file.find("Content-type: multipart/related;") != std::string::npos) << file;
    EXPECT_EQ("", structureFaults(path(image ? "image.eml" : "text.eml"))) << file;
    const std::string buffer = exportBuffer(8192, &st);
    ASSERT_EQ(NOERROR, st) << buffer;
    // The checker reads only files, so the buffer's bytes are written out unchanged, CR LF
    // included.
    const std::string buffered = path(image ? "image-buffer.eml" : "text-buffer.eml");
    FILE* f = fopen(buffered.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(buffer.data(), 1, buffer.size(), f);
    fclose(f);
    EXPECT_EQ("", structureFaults(buffered)) << buffer;
  }
}

// The options name only the character set; the transfer encoding line has to follow from it
// unasked.
TEST_F(FileBufferOutputTest, AnIsoCharsetWithoutQuotedPrintableGivesTheQuotedPrintableHeader) {
  plainBody({"Text"});
  const std::string file = exportFile("qp.eml", "charset=iso-8859-1");
  EXPECT_NE(std::string::npos,
            file.find("Content-type: text/html; charset=\"iso-8859-1\"\nContent-Transfer-Encoding: quoted-printable\n\n"))
      << file;
}

TEST_F(FileBufferOutputTest, ANoticeInLowerCaseIsACalendarEntryWithItsCalendarText) {
  // MAXWORD stands for a length and means that the text ends at its null.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "notice", MAXWORD));
  plainBody({"Meeting"});
  // Starts as a failure value, so the later check passes only if the export has stored its status.
  STATUS st = 1;
  const std::string file = exportFile("invite.eml", "", &st);
  // The calendar text is UTF-8 and says so, whatever the HTML part's set.
  EXPECT_NE(std::string::npos, file.find("Content-Type: text/calendar; method=\"REQUEST\"; charset=\"utf-8\"\n\n"
                                         "BEGIN:VCALENDAR\n"))
      << file;
  EXPECT_NE(std::string::npos, file.find("\nBEGIN:VEVENT\n"));
  EXPECT_NE(std::string::npos, file.find("\nEND:VCALENDAR\n"));
  EXPECT_EQ(NOERROR, st);
  EXPECT_EQ(0, item->error);
}

TEST_F(FileBufferOutputTest, TheCalendarPartOfAnyHtmlSetIsLabelledUtf8) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "notice", MAXWORD));
  plainBody({"Meeting"});
  // Covers no set at all and two explicit ones; the label of the calendar part must not follow the
  // option.
  for (const char* options : {"", "charset=iso-8859-1", "charset=us-ascii"}) {
    const std::string file = exportFile("invite.eml", options);
    EXPECT_NE(std::string::npos, file.find("text/calendar; method=\"REQUEST\"; charset=\"utf-8\"")) << options;
  }
}

TEST_F(FileBufferOutputTest, AnEmptyFileNameWritesExportMht) {
  plainBody({"Text"});
  // The default name carries no folder and so lands in the current directory. The test moves to
  // its temporary folder for the call and moves back before any check, so a failure cannot leave
  // later tests elsewhere.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(tempDir);
  const STATUS st = item->ExportToMIME("", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  std::filesystem::current_path(before);
  EXPECT_EQ(NOERROR, st);
  EXPECT_NE(std::string::npos, readText(path("export.mht")).find("Content-type: text/html"));
}

TEST_F(FileBufferOutputTest, AFileThatCannotBeOpenedIsReported) {
  plainBody({"Text"});
  // The folders in this path do not exist, and the export is expected to fail on them, not to
  // create them.
  const STATUS st = item->ExportToMIME(path("missing/dir/x.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0,
                                       nullptr);
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, st);
  EXPECT_NE(nullptr, strstr(session->message2, "TARVO: Export to MIME filename"));
}

TEST_F(FileBufferOutputTest, NeitherBufferNorFileDoesNothing) {
  plainBody({"Text"});
  // Made once with fifteen arguments and once with fourteen, so both ways of calling refuse a
  // missing buffer and file.
  EXPECT_NE(NOERROR, item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(NOERROR, item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr));
  // 18 is the length of the item name. A refused call must not mark the note, whereas a successful
  // buffer export does, as the cache test checks.
  EXPECT_FALSE(NSFItemIsPresent(note, "$NoteHasNativeMIME", 18));
}

TEST_F(FileBufferOutputTest, WithoutACallbackTheCacheHoldsOnlyTheLastMessage) {
  plainBody({"Cachedwords"});
  std::vector<char> buffer(8192);
  // Two rounds with the same text: if the second were appended to the first, the counts below
  // would be 2.
  for (int i = 0; i < 2; ++i) {
    // Set anew in each round, because the call leaves 0 in it and the next would be offered an
    // empty buffer.
    DWORD length = (DWORD)buffer.size();
    ASSERT_EQ(NOERROR, item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                                                   nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, length) << "everything was handed to the cache";
  }
  const DWORD n = session->LengthOfCachedStuff(QX_ACTONTEXT_CACHE);
  std::string cached(n + 1, '\0');
  // The copy is offered one byte more than the cached length, and the string is then cut to the
  // count that was returned.
  cached.resize(session->CopyFromCachedStuff(n + 1, QX_ACTONTEXT_CACHE, cached.data()));
  EXPECT_EQ(1u, count(cached, "Cachedwords")) << cached;
  EXPECT_EQ(1u, count(cached, "Content-type: text/html"));
  // Buffer output marks the note in memory too.
  EXPECT_TRUE(NSFItemIsPresent(note, "$NoteHasNativeMIME", 18));
}

TEST_F(FileBufferOutputTest, AUnitLargerThanTheBufferEndsWith257AndWritesNothingPastIt) {
  plainBody({"Text"});
  STATUS st = 0;
  // The helper itself checks the guard bytes, here 40 to 55, so this call tests the bound as well
  // as the status.
  exportBuffer(40, &st);
  EXPECT_EQ(ERR_GENERAL, st);
  EXPECT_EQ(ENGERR_OPERATION, item->error);

  // A buffer without a callback that fills up.
  std::vector<char> buffer(200 + 16, '#');
  DWORD length = 200;
  FILE* none = nullptr;
  st = item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, nullptr,
                                   nullptr, none, nullptr, nullptr);
  EXPECT_EQ(ERR_GENERAL, st);
  EXPECT_EQ(ENGERR_OPERATION, item->error);
  for (size_t i = 200; i < buffer.size(); ++i) EXPECT_EQ('#', buffer[i]) << i;
}

TEST_F(FileBufferOutputTest, ARenderingFailureIsReportedInFileAndBufferOutput) {
  plainBody({"Text"});
  // Armed again before the second export, so the buffer check does not depend on whether the fault
  // outlasts the first one.
  SetMimeWriterFaultsForTests(0, 1);
  STATUS st = 0;
  exportFile("fail.eml", "", &st);
  EXPECT_NE(NOERROR, st);
  EXPECT_EQ(ENGERR_OPERATION, item->error);
  SetMimeWriterFaultsForTests(0, 1);
  exportBuffer(4096, &st);
  EXPECT_NE(NOERROR, st);
  EXPECT_EQ(ENGERR_OPERATION, item->error);
}

TEST_F(FileBufferOutputTest, AFailedFileExportLeavesWhatStoodAtTheFile) {
  const char kSentinel[] = "sentinel bytes that were here before\n";
  plainBody({"Text"});
  const std::string out = path("kept.eml");
  FILE* f = fopen(out.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs(kSentinel, f);
  fclose(f);
  SetMimeWriterFaultsForTests(0, 1);
  STATUS st = 0;
  const std::string after = exportFile("kept.eml", "", &st);
  EXPECT_NE(NOERROR, st);
  // The export failed, so the text read back must be the old content, neither emptied nor partly
  // overwritten.
  EXPECT_EQ(kSentinel, after);
  std::vector<std::string> left;
  // Looks for leftovers named after the target. The prefix ends in a dot, so "kept.eml" itself
  // does not match but a name such as "kept.eml.tmp" would.
  for (const auto& entry : std::filesystem::directory_iterator(tempDir))
    if (entry.path().filename().string().rfind("kept.eml.", 0) == 0) left.push_back(entry.path().string());
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(FileBufferOutputTest, TheJsonFormWritesObjectsToAFileAndMimeToABuffer) {
  plainBody({"Text"});
  STATUS st = 0;
  // A date option is given too, so the check for "Date:" below is made on an export that was asked
  // for one.
  const std::string json = exportFile("tree.json", "JSON=Yes ExpDate=today", &st);
  ASSERT_EQ(NOERROR, st) << json;
  const std::string A = boundary("=_alt1 ");
  // ExportToMIME of a text body: an alternative level and the HTML part.
  EXPECT_EQ(" {\n \"type\":\"multipart\",\n\"content\": [\n {\n \"contentType\":\"multipart\\/alternative; "
            "Boundary=\\\"" + A + "\\\"\"\n },\n {\n \"contentType\":\"text\\/html; charset=\\\"us-ascii\\\"\",\n "
            "\"contentDisposition\":\"inline\",\n \"data\":\"",
            json.substr(0, json.find("\"data\":\"") + 8));
  EXPECT_NE(std::string::npos, json.find("Text")) << json;
  // The first closing sequence must be the last three bytes, so nothing follows it and it does not
  // occur earlier.
  EXPECT_EQ(json.size() - 3, json.find("]}\n")) << json;
  // No header line (a Date line included) can stand in the document.
  EXPECT_EQ(std::string::npos, json.find("Date:")) << json;

  // The JSON option changes file output only; the buffer still gets the multipart message.
  const std::string buffer = exportBuffer(4096, &st, "JSON=Yes");
  ASSERT_EQ(NOERROR, st) << buffer;
  EXPECT_EQ(1u, count(buffer, "\r\n--" + A + "\r\nContent-type: text/html; charset=\"us-ascii\"\r\n\r\n")) << buffer;
}

/* The JSON text of a data member, unescaped, up to its closing quote. */
std::string jsonData(const std::string& json, size_t at) {
  std::string out;
  for (; at < json.size() && json[at] != '"'; ++at) {
    if (json[at] != '\\') {
      out += json[at];
      continue;
    }
    // The letters stand in the same order as the control characters below, so a letter's position
    // selects its character: 'n' is at 2, and so is the line feed.
    static const char kNames[] = "bfnrt";
    const char c = json[++at];
    // strchr also finds the terminating null, so a null character has to be kept out of the
    // search.
    const char* named = c != '\0' ? strchr(kNames, c) : nullptr;
    if (c == 'u') {
      out += (char)std::stoi(json.substr(at + 1, 4), nullptr, 16);
      at += 4;
    } else {
      // Any other escaped character, such as a quote, slash or backslash, stands for itself.
      out += named != nullptr ? "\b\f\n\r\t"[named - kNames] : c;
    }
  }
  return out;
}

/* A rendering longer than the pieces it is read back in goes into the JSON
 * document whole: its data member, unescaped, is the HTML part of the same
 * export as MIME, byte for byte. */
TEST_F(FileBufferOutputTest, TheJsonDataOfALongBodyIsItsWholeRendering) {
  std::vector<std::string> paragraphs;
  // The quotes, slash and backslash make the JSON writer escape in every paragraph. The shortest
  // line has 28 characters, so 1500 of them pass 42000 before any markup.
  for (int i = 0; i < 1500; ++i) paragraphs.push_back("Line " + std::to_string(i) + " says \"a/b\" and \\ back");
  plainBody(paragraphs);
  STATUS st = 0;
  const std::string mime = exportFile("long.eml", "", &st);
  ASSERT_EQ(NOERROR, st);
  const std::string json = exportFile("long.json", "JSON=Yes", &st);
  ASSERT_EQ(NOERROR, st);
  const std::string A = boundary("=_alt1 ");
  const std::string head = "\n--" + A + "\nContent-type: text/html; charset=\"us-ascii\"\n\n";
  const size_t start = mime.find(head);
  ASSERT_NE(std::string::npos, start) << mime.substr(0, 2000);
  const size_t end = mime.find("\n--" + A + "--\n", start + head.size());
  ASSERT_NE(std::string::npos, end);
  // The line break before the closing boundary belongs to the boundary, so it is left out of the
  // part.
  const std::string html = mime.substr(start + head.size(), end - start - head.size());
  // Makes sure the rendering is longer than 32768 bytes; a short one would pass the comparison
  // without testing that the pieces are joined.
  ASSERT_GT(html.size(), 4 * 8192u);
  const size_t data = json.find("\"data\":\"");
  ASSERT_NE(std::string::npos, data);
  // Starts right after the opening quote of the data member, which is where jsonData expects to
  // begin.
  EXPECT_EQ(html, jsonData(json, data + 8));
  EXPECT_EQ(json.size() - 3, json.find("]}\n"));
}

}  // namespace

}  // namespace mime_file_buffer_output_test
