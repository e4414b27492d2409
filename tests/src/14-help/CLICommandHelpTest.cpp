/*
 * Checks the help pages of the command line client as a set: the layout of their usage text, which
 * page has no name, the spacing of their option help, and how RootHelp picks a page by name or
 * prints an overview of all. Help text goes to standard output, so each print is captured at the
 * descriptor and compared as a string.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CLICommandHelp.h"
#include "CLICommandLine.h"
#include "CLIRootHelp.h"
#include "TestSupport.h"

namespace RIDAVIZ {
namespace Client {
namespace {

// Builds one of each page, all bound to the same CommandLine; the list page must stay first,
// because OnlyTheListPageHasNoName expects it at index 0.
std::vector<std::unique_ptr<BaseCommandHelp>> makePages(const CommandLine* line) {
  std::vector<std::unique_ptr<BaseCommandHelp>> pages;
  pages.emplace_back(new CLIListObjectsHelp(line));
  pages.emplace_back(new CLICommandLineHelpHelp(line));
  pages.emplace_back(new CLICommandLineHelp(line));
  pages.emplace_back(new CLIUploadHelp(line));
  pages.emplace_back(new CLIDownloadHelp(line));
  pages.emplace_back(new CLIVersionHelp(line));
  pages.emplace_back(new CLISaveUserHelp(line));
  pages.emplace_back(new CLIRemoveUserHelp(line));
  pages.emplace_back(new CLIRemoveAllUsersHelp(line));
  pages.emplace_back(new CLISaveDefaultHelp(line));
  pages.emplace_back(new CLIListCertHelp(line));
  pages.emplace_back(new CLIDeleteCertHelp(line));
  pages.emplace_back(new CLIDeleteAllCertHelp(line));
  pages.emplace_back(new CLIImportCertHelp(line));
  return pages;
}

// Runs print with the process's standard output redirected and returns what it wrote.
std::string captureStdout(const std::function<void()>& print) {
  RidavizTest::DescriptorCapture capture(STDOUT_FILENO);
  print();
  return capture.finish();
}

// Passes each byte through a C case function; the cast to unsigned char keeps bytes above 127 from
// reaching it as negative values, which the C functions do not accept.
std::string withCase(std::string text, int (*convert)(int)) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [convert](char c) { return static_cast<char>(convert(static_cast<unsigned char>(c))); });
  return text;
}

// commandLine is declared before pages so that it already exists when makePages takes its address
// during member initialisation.
class CommandHelpTest : public ::testing::Test {
 protected:
  CommandLine commandLine;
  std::vector<std::unique_ptr<BaseCommandHelp>> pages = makePages(&commandLine);
};

// Each continuation line of a usage must begin with exactly eight spaces, the width of "ridaviz ",
// and the usage must not end in a newline, since the callers add their own spacing.
TEST_F(CommandHelpTest, UsageStartsWithProgramAndIndentsContinuationLinesToItsWidth) {
  for (const auto& page : pages) {
    SCOPED_TRACE(page->getDescription());
    const std::string usage = page->getUsage();
    ASSERT_EQ(usage.rfind("ridaviz ", 0), 0u);
    EXPECT_NE(usage.back(), '\n');
    std::size_t start = usage.find('\n');
    while (start != std::string::npos) {
      const std::size_t next = usage.find('\n', start + 1);
      const std::string line = usage.substr(start + 1, next == std::string::npos ? next : next - start - 1);
      EXPECT_EQ(line.find_first_not_of(' '), 8u) << line;
      start = next;
    }
  }
}

TEST_F(CommandHelpTest, OnlyTheListPageHasNoName) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i]->getName().empty(), i == 0) << pages[i]->getDescription();
  }
  // The list page prints no option help at all.
  EXPECT_EQ(captureStdout([&] { pages[0]->getHelp(); }), "");
}

// Each page's help opens with a three-space indent, ends in exactly one blank line, and every
// blank line inside it is followed by another entry with that indent.
TEST_F(CommandHelpTest, HelpIsEntriesSeparatedBySingleBlankLines) {
  for (const auto& page : pages) {
    SCOPED_TRACE(page->getDescription());
    const std::string help = captureStdout([&] { page->getHelp(); });
    if (help.empty()) continue;
    // Blocks end in a blank line and never run into the next entry.
    ASSERT_GE(help.size(), 2u);
    EXPECT_EQ(help.substr(help.size() - 2), "\n\n");
    EXPECT_EQ(help.rfind("   ", 0), 0u);
    EXPECT_EQ(help.find("\n\n\n"), std::string::npos);
    // The loop stops at the blank line that ends the text, since no entry follows it.
    for (std::size_t blank = help.find("\n\n"); blank + 2 < help.size();
         blank = help.find("\n\n", blank + 2)) {
      EXPECT_EQ(help.compare(blank + 2, 3, "   "), 0) << help.substr(blank);
    }
  }
}

TEST_F(CommandHelpTest, RootHelpSelectsEachNamedPageWhateverTheCase) {
  RootHelp root(commandLine);
  for (const auto& page : pages) {
    if (page->getName().empty()) continue;
    SCOPED_TRACE(page->getName());
    // The page shown for a topic is its usage, a blank line, "Where:" and then the option help.
    const std::string expected = page->getUsage() + "\n\nWhere:\n" + captureStdout([&] { page->getHelp(); });
    for (const std::string& topic :
         {page->getName(), withCase(page->getName(), ::toupper), withCase(page->getName(), ::tolower)}) {
      EXPECT_EQ(captureStdout([&] { root.processRequest(topic); }), expected) << topic;
    }
  }
}

// A prefix one character short, an extra trailing character and a leading space all give the
// unknown-command message; one-character names are skipped because their shortened form would be
// empty.
TEST_F(CommandHelpTest, RootHelpNeverSelectsByAbbreviation) {
  RootHelp root(commandLine);
  for (const auto& page : pages) {
    const std::string& name = page->getName();
    if (name.size() < 2) continue;
    for (const std::string& topic : {name.substr(0, name.size() - 1), name + "x", " " + name}) {
      EXPECT_EQ(captureStdout([&] { root.processRequest(topic); }), "Unknown command: " + topic + "\n");
    }
  }
}

// The overview for an empty topic lists each page as its bracketed description, its usage and a
// blank line, but never a "Where:" section.
TEST_F(CommandHelpTest, OverviewShowsEveryUsageButNoOptionHelp) {
  RootHelp root(commandLine);
  const std::string overview = captureStdout([&] { root.processRequest(""); });
  for (const auto& page : pages) {
    EXPECT_NE(overview.find("[" + page->getDescription() + "]\n" + page->getUsage() + "\n\n"),
              std::string::npos)
        << page->getDescription();
  }
  EXPECT_EQ(overview.find("Where:"), std::string::npos);
}

}  // namespace
}  // namespace Client
}  // namespace RIDAVIZ
