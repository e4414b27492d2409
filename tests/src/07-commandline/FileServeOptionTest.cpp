/*
 * Tests the command-line grammar of the -upload and -download switches through the FileServeOption
 * interface. The helper `parsed` feeds an argument vector to parseParameter from position 0. It
 * returns the switch's printed form, or "error <code>" when a CLIException is thrown. On success
 * it also checks that every argument was consumed. Each case builds a fresh switch, because a
 * switch that has already been parsed refuses a second parse.
 */
#include "FileServeOption.h"

#include <gtest/gtest.h>

#include <sstream>

#include "CLIException.h"
#include "DownloadSwitch.h"
#include "UploadSwitch.h"

using RIDAVIZ::Client::ArgumentVector;
using RIDAVIZ::Client::DownloadSwitch;
using RIDAVIZ::Client::FileServeOption;
using RIDAVIZ::Client::UploadSwitch;
using RIDAVIZ::Utils::CLIException;

namespace {

// Parses `args` (starting at the switch name) and returns the printable form, or "error <code>".
std::string parsed(FileServeOption& option, const ArgumentVector& args) {
  // The position starts on the switch name itself and parseParameter advances it. Passing
  // args.size() as the count offers it every argument.
  std::size_t position = 0;
  try {
    option.parseParameter(args, args.size(), position);
  } catch (const CLIException& e) {
    return "error " + std::to_string(e.getCode());
  }
  // A successful parse must consume the whole vector, so a leftover argument fails the case even
  // when the printed form is right.
  EXPECT_EQ(position, args.size());
  std::ostringstream out;
  out << option;
  return out.str();
}

// Every rejected grammar in these tests throws this one code, so one string compares against the
// helper's error form.
const std::string kError = "error " + std::to_string(0x1000018);

}  // namespace

TEST(FileServeOption, UploadGrammar) {
  struct Case {
    ArgumentVector args;
    std::string expected;
  } cases[] = {
      {{"-upload"}, kError},
      {{"-upload", "-h"},
       "{ helpRequest: 1; targetHelpRequest: 0; specified: 1; target: ; longName: -upload; shortName: "
       "-upload; "
       "action: upload; options: {  } }"},
      {{"-upload", "-h", "x"}, kError},
      {{"-upload", "target"}, kError},  // -f missing
      {{"-upload", "target", "-help"},
       "{ helpRequest: 0; targetHelpRequest: 1; specified: 1; target: target; longName: -upload; shortName: "
       "-upload; action: upload; options: {  } }"},
      {{"-upload", "-f", "file.txt", "target", "-help"}, kError},  // a parameter name without value
      {{"-upload", "-f", "file.txt", "target", "-mode", "full", "run"},
       "{ helpRequest: 0; targetHelpRequest: 0; specified: 1; target: target; longName: -upload; shortName: "
       "-upload; action: run; options: { mode = full } }"},
      {{"-upload", "-f", "file.txt", "target", "-x", "-y", "-x", "2"},
       "{ helpRequest: 0; targetHelpRequest: 0; specified: 1; target: target; longName: -upload; shortName: "
       "-upload; action: upload; options: { x = -y; x = 2 } }"},
      {{"-upload", "-f", "file.txt", "target", "run", "extra"}, kError},
      {{"-upload", "-f", "", "target"}, kError},
      {{"-upload", "-f"}, kError},
      {{"-upload", "-F", "file.txt", "target"}, kError},  // -F is the target, then file.txt the action: no -f
      {{"-upload", "-f", "file.txt", "target", "-", "x"}, kError},  // "-" is the action; x is left over
      {{"-UPLOAD", "-h"}, kError},
  };
  // The failure message gives the argument count and the last argument, which tells the cases
  // apart.
  for (const auto& c : cases) {
    // A new switch for each case, since a parsed switch rejects a further parse.
    UploadSwitch upload;
    EXPECT_EQ(parsed(upload, c.args), c.expected) << c.args.size() << " " << c.args.back();
  }
}

// The name is the path's last element. A trailing slash gives ".", for example "dir/" gives "."
// and "///a/" gives ".". Paths made only of slashes or a bare "//host" keep a slash form: "//host"
// stays "//host", while "//host/" gives "/".
TEST(FileServeOption, UploadFileNameIsTheLastPathElement) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"file.txt", "file.txt"},
      {"/tmp/dir/a b.bin", "a b.bin"},
      {"/a", "a"},
      {"///a", "a"},
      {"dir//a", "a"},
      {"dir/", "."},
      {"dir//", "."},
      {"/dir/", "."},
      {"///a/", "."},
      {"//host/dir/", "."},
      {".", "."},
      {"dir/..", ".."},
      {".hidden", ".hidden"},
      {"/", "/"},
      {"//", "//"},
      {"///", "/"},
      {"//host", "//host"},
      {"//host/", "/"},
      {"//host//", "/"},
      {"//host/a", "a"},
  };
  for (const Case& c : cases) {
    UploadSwitch upload;
    // The name is derived during a full parse with -f and a target. The path itself must come back
    // from getFilePath unchanged.
    ArgumentVector args{"-upload", "-f", c.path, "target"};
    ASSERT_NE(parsed(upload, args), kError);
    EXPECT_EQ(upload.getFilePath(), c.path);
    EXPECT_EQ(upload.getFileName(), c.name) << c.path;
  }
}

// Only one -d or -f is taken. For example, in {"-download", "-f", "a", "-d", "b"} the "-d" becomes
// the target and "b" the action, so the directory stays empty. Without either option, the action
// defaults to "download".
TEST(FileServeOption, DownloadGrammar) {
  struct Case {
    ArgumentVector args;
    const char* target;
    const char* file;
    const char* dir;
    const char* action;
  } cases[] = {
      {{"-download", "target"}, "target", "", "", "download"},
      {{"-download", "-d", "out", "target", "-a", "1", "get"}, "target", "", "out", "get"},
      {{"-download", "-f", "a", "-d", "b"}, "-d", "a", "", "b"},  // only the first file option counts
      {{"-download", "-f", "a", "-f", "b"}, "-f", "a", "", "b"},
  };
  for (const auto& c : cases) {
    DownloadSwitch download;
    ASSERT_NE(parsed(download, c.args), kError) << c.args.size();
    EXPECT_EQ(download.getTarget(), c.target);
    EXPECT_EQ(download.getFileOption().getValue(), c.file);
    EXPECT_EQ(download.getDirOption().getValue(), c.dir);
    EXPECT_EQ(download.getAction(), c.action);
  }
  DownloadSwitch again;
  ArgumentVector args{"-download", "t"};
  ASSERT_NE(parsed(again, args), kError);
  // Parsing the same switch a second time is rejected, even with arguments that parsed the first
  // time.
  EXPECT_EQ(parsed(again, args), kError);  // a switch is parsed once
}

TEST(FileServeOption, NamesAndSyntax) {
  UploadSwitch upload;
  DownloadSwitch download;
  EXPECT_EQ(upload.getSyntax(), "-upload -f <file_path> <target> [-<parameter> <value> ...] [<action>]");
  EXPECT_EQ(download.getSyntax(),
            "-download [{-d <directory> | -f <file_path>}] <target> [-<parameter> <value> ...] [<action>]");
  EXPECT_EQ(upload.getRootHelpSyntax(), "-upload { --help | -? | -h | -help }");
  EXPECT_EQ(download.getTargetHelpSyntax(), "-download <target> { --help | -? | -h | -help }");
  struct Case {
    const char* argument;
    bool matches;
  } cases[] = {{"-upload", true}, {"-up", true}, {"-upl", true}, {"-u", false}, {"-uploadx", false}};
  // Abbreviations from "-up" upward match the name. "-u" is too short, and anything longer than
  // the full name fails.
  for (const Case& c : cases) EXPECT_EQ(upload.matchesName(c.argument), c.matches) << c.argument;
}
