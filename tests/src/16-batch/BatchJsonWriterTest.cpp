/*
 * Pins the exact text of the JSON lines batch mode writes: batchJsonLine for the result of one
 * executed line and batchVerdictJsonLine for one verdict of a check. Each is a single object with
 * its keys in a fixed order and ends in a newline, so a reader can take them line by line. Both
 * escape strings the same way.
 */
#include "BatchJsonWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using RIDAVIZ::Client::batchJsonLine;
using RIDAVIZ::Client::BatchRecord;
using RIDAVIZ::Client::BatchVerdict;
using RIDAVIZ::Client::batchVerdictJsonLine;

namespace {

// Record fields are given by position; as the expected lines show, the order is line number,
// command, code, result, data, status, detail, a flag for the command time and the command time's
// text.
struct Case {
  const char* name;
  BatchRecord record;
  std::string expected;
};

// The code appears in decimal and as lowercase hex without padding, 0x13ffffe being 20971518.
// detail is written only when not empty and always comes last, and cmd_time comes before it when
// its flag is set, as a JSON number or as null when its text is no number.
TEST(BatchJsonWriter, OneLinePerRecordWithItsKeysInOrder) {
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"success with data",
       {3, "/net/if show", 0, "Operation completed successfully.", "eth0 up\n", 0, "", false, ""},
       R"({"line":3,"command":"/net/if show","code":0,"code_hex":"0x0","result":"Operation completed successfully.","data":"eth0 up\n","status":0})"
       "\n"},
      {"failure with its detail",
       {12, "/stor/pool delete -name 'p 1'", 0x13ffffe, "Not completed", "", 2,
        "the connection closed before the answer; the command may have run", false, ""},
       R"({"line":12,"command":"/stor/pool delete -name 'p 1'","code":20971518,"code_hex":"0x13ffffe","result":"Not completed","data":"","status":2,"detail":"the connection closed before the answer; the command may have run"})"
       "\n"},
      {"quotes, backslashes and controls escaped",
       {1, "/a \"b\\c\"", 0x1000018, "tab\there\x01", "\r\n", 1, "", false, ""},
       R"({"line":1,"command":"/a \"b\\c\"","code":16777240,"code_hex":"0x1000018","result":"tab\there\u0001","data":"\r\n","status":1})"
       "\n"},
      {"UTF-8 kept, other bytes replaced",
       {2, "/a \xc3\xa9", 0, "\xff", "x\xc0\xafy\xe2\x82", 0, "", false, ""},
       "{\"line\":2,\"command\":\"/a \xc3\xa9\",\"code\":0,\"code_hex\":\"0x0\",\"result\":\"\xef\xbf\xbd\","
       "\"data\":\"x\xef\xbf\xbd\xef\xbf\xbdy\xef\xbf\xbd\",\"status\":0}\n"},
      {"NUL in data",
       {4, "/a", 0, "", "a\0b"s, 0, "", false, ""},
       R"({"line":4,"command":"/a","code":0,"code_hex":"0x0","result":"","data":"a\u0000b","status":0})"
       "\n"},
      {"C1 controls escaped, the characters around them kept",
       {5, "/a", 0, "\xc2\x80x\xc2\x9f\xc2\xa0\xc3\x85",
        "\x1b[31m\xc2\x9b"
        "31m",
        0, "", false, ""},
       "{\"line\":5,\"command\":\"/"
       "a\",\"code\":0,\"code_hex\":\"0x0\",\"result\":\"\\u0080x\\u009f\xc2\xa0\xc3\x85\","
       "\"data\":\"\\u001b[31m\\u009b31m\",\"status\":0}\n"},
      {"command time as a number, before the detail",
       {6, "/a", 0x100000c, "", "", 1, "the answer's DATA exceeds 16 MiB", true, "0.125"},
       R"({"line":6,"command":"/a","code":16777228,"code_hex":"0x100000c","result":"","data":"","status":1,"cmd_time":0.125,"detail":"the answer's DATA exceeds 16 MiB"})"
       "\n"},
      {"command time that is no number",
       {7, "/a", 0, "", "", 0, "", true, "1.2.3"},
       R"({"line":7,"command":"/a","code":0,"code_hex":"0x0","result":"","data":"","status":0,"cmd_time":null})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(batchJsonLine(c.record), c.expected);
  }
}

// A check's verdicts: the words of a line that would run, the result and reason of a refused
// one, nothing more for a skipped one; escapes as in the records.
TEST(BatchJsonWriter, VerdictLines) {
  // Every verdict carries line, command, verdict, code, code_hex and status. A run verdict adds
  // its words, leaving the trailing comment only in command; skip adds nothing; refused adds
  // result and detail after status. The U+0085 in the skipped command is escaped as a C1 control.
  BatchVerdict run;
  run.line = 1;
  run.command = "/stor/pool create -name 'a b' # new";
  run.words = {"/stor/pool", "create", "-name", "a b"};
  BatchVerdict skip;
  skip.line = 2;
  skip.command = "  # only a comment \xc2\x85";
  skip.kind = BatchVerdict::Skip;
  BatchVerdict refused;
  refused.line = 3;
  refused.command = "-saveUser";
  refused.kind = BatchVerdict::Refused;
  refused.code = 0x1000018;
  refused.result = "There is a syntax error";
  refused.status = 1;
  refused.detail = "a line must begin with a command, not the client option -saveUser";
  EXPECT_EQ(batchVerdictJsonLine(run),
            R"({"line":1,"command":"/stor/pool create -name 'a b' # new","verdict":"run",)"
            R"("words":["/stor/pool","create","-name","a b"],"code":0,"code_hex":"0x0","status":0})"
            "\n");
  EXPECT_EQ(batchVerdictJsonLine(skip),
            R"({"line":2,"command":"  # only a comment \u0085","verdict":"skip","code":0,"code_hex":"0x0",)"
            R"("status":0})"
            "\n");
  EXPECT_EQ(
      batchVerdictJsonLine(refused),
      R"({"line":3,"command":"-saveUser","verdict":"refused","code":16777240,"code_hex":"0x1000018",)"
      R"("status":1,"result":"There is a syntax error","detail":"a line must begin with a command, not )"
      R"(the client option -saveUser"})"
      "\n");
}

}  // namespace
