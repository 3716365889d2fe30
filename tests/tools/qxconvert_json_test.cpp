/*
 * `qxconvert mime ... "JSON=Yes"`: the command passes its properties as
 * render and MIME options both; the HTML in "data" is escaped once, so that
 * once the JSON is read it is the HTML part of the same conversion without
 * JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_json_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::runProgram;

// Stores one memo, converts it twice, with and without JSON=Yes, and leaves the comparison of the
// two outputs to a Python script whose exit code is the verdict.
TEST(QxconvertJson, TheDataReadsAsTheHtmlPartWithoutJson) {
  const fs::path work = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-json");
  // A failed ASSERT below returns before the removal at the end, so a folder left by such a run is
  // cleared here.
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string db = "qxconvert-json.nsf";
  ASSERT_EQ(0, runProgram(work, QXDB_PROGRAM, {"create", db}).code);
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before qxdb reads it.
  std::ofstream(work / "memo.txt") << "Form text Memo\n"
                                      "From text CN=Alice Smith/O=Acme\n"
                                      "SendTo text bob@example.org\n"
                                      "Subject text JSON\n"
                                      "Body richtext-file "
                                   << qxtest::fixturePath("cd/Main.page.Body.cd") << "\n";
  Outcome put = runProgram(work, QXDB_PROGRAM, {"put", db, (work / "memo.txt").string()});
  ASSERT_EQ(0, put.code) << put.err;
  // The id is the first line of what put prints; without a line feed, find gives npos and the
  // whole output is taken.
  const std::string note = put.out.substr(0, put.out.find('\n'));
  Outcome json = runProgram(work, QXCONVERT_PROGRAM, {"mime", db, note, "JSON=Yes"});
  ASSERT_EQ(0, json.code) << json.err;
  Outcome mime = runProgram(work, QXCONVERT_PROGRAM, {"mime", db, note});
  ASSERT_EQ(0, mime.code) << mime.err;
  std::ofstream(work / "m.json", std::ios::binary) << json.out;
  std::ofstream(work / "m.eml", std::ios::binary) << mime.out;
  // data() searches depth first for the first object whose contentType begins with text/html, so a
  // value with parameters after it matches too. get_content() undoes the transfer encoding and
  // charset of the mail part. norm drops all whitespace, so "a b" equals "a\nb", but a backslash
  // left by escaping twice still differs. A missing HTML part on either side also ends in a
  // nonzero exit.
  std::ofstream(work / "same.py") << "import email, email.policy, json, sys\n"
                                     "def data(o):\n"
                                     "    if isinstance(o, dict):\n"
                                     "        if str(o.get('contentType', '')).startswith('text/html'): return o['data']\n"
                                     "        o = list(o.values())\n"
                                     "    if isinstance(o, list):\n"
                                     "        for v in o:\n"
                                     "            d = data(v)\n"
                                     "            if d is not None: return d\n"
                                     "    return None\n"
                                     "d = data(json.load(open(sys.argv[1])))\n"
                                     "m = email.message_from_bytes(open(sys.argv[2], 'rb').read(), policy=email.policy.default)\n"
                                     "h = next(p for p in m.walk() if p.get_content_type() == 'text/html').get_content()\n"
                                     "norm = lambda t: ''.join(t.split())\n"
                                     "if d is None or norm(d) != norm(h):\n"
                                     "    print('data:', repr((d or '')[:400])); print('html:', repr(h[:400])); sys.exit(1)\n";
  // The script takes the JSON as its first argument and the message as its second.
  Outcome same = runProgram(work, "python3", {(work / "same.py").string(), (work / "m.json").string(),
                                              (work / "m.eml").string()});
  // EXPECT lets the test go on after a mismatch, so the folder is still removed.
  EXPECT_EQ(0, same.code) << same.out << same.err;
  fs::remove_all(work);
}

}  // namespace

}  // namespace tools_qxconvert_json_test
