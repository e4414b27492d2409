/*
 * Selects and prints client help. The constructor builds one page object per command.
 * processRequest either prints an overview of all pages or, for a topic, finds the page whose name
 * matches without regard to case and prints its usage and entries. The pages keep a pointer to the
 * command line passed in, so that command line must outlive this object.
 */
#include "CLIRootHelp.h"

#include <cctype>

#include "CLICommandHelp.h"
#include "CLIConsoleUtils.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

using Platform::TextColor;

// The start of the overview's list of topics; its continuation lines are indented to its width.
const char kTopicListStart[] = "ridaviz -help {";
// Topics per line of the overview's list.
const std::size_t kTopicsPerLine = 4;

// The cast to unsigned char keeps std::tolower defined for characters with the high bit set.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

RootHelp::RootHelp(const CommandLine& commandLine) {
  CLI_TRACE_SCOPE();
  const CommandLine* line = &commandLine;
  // Push order sets the order of the overview's topic list and usage sections. The first page has
  // an empty name, so it appears only among the sections.
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIListObjectsHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLICommandLineHelpHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLICommandLineHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIUploadHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIDownloadHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIVersionHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLISaveUserHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIRemoveUserHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIRemoveAllUsersHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLISaveDefaultHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIListCertHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIDeleteCertHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIDeleteAllCertHelp(line)));
  _pages.push_back(boost::shared_ptr<BaseCommandHelp>(new CLIImportCertHelp(line)));
}

RootHelp::~RootHelp() { CLI_TRACE_SCOPE(); }

void RootHelp::processRequest(const std::string& topic) {
  CLI_TRACE_SCOPE();
  if (topic.empty()) {
    _printOverview();
    return;
  }
  // Both the topic and each page name are lowered, so topics that differ from a name only in ASCII
  // case still match.
  const std::string wanted = lowerCase(topic);
  for (const auto& page : _pages) {
    // The unnamed page never matches: the topic is not empty.
    if (lowerCase(page->getName()) == wanted) {
      CLI_TRACE_DEBUG("Help page selected: " << page->getName());
      _printPage(*page);
      return;
    }
  }
  CLI_TRACE_DEBUG("No help page for: " << topic);
  // An unknown topic prints this message and nothing else; no overview follows.
  Platform::writeString("Unknown command: " + topic + "\n");
}

void RootHelp::_printPage(const BaseCommandHelp& page) const {
  CLI_TRACE_SCOPE();
  Platform::writeString(page.getUsage() + "\n\n");
  Platform::writeString("Where:\n");
  page.getHelp();
}

void RootHelp::_printOverview() const {
  CLI_TRACE_SCOPE();
  Platform::writeColoredString("[Get help on client options]\n", TextColor::Heading);

  const std::string listStart = kTopicListStart;
  const std::string indent(listStart.size(), ' ');
  Platform::writeString(listStart);
  const std::size_t count = _pages.size();
  std::size_t skipped = 0;
  // Example with the current pages: the first is unnamed, so skipped becomes 1 and the thirteen
  // names get shown indices 0 to 12. A line break follows shown 3, 7 and 11, giving lines of four,
  // four, four and one name.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = _pages[i]->getName();
    if (name.empty()) {
      ++skipped;
      continue;
    }
    const std::size_t shown = i - skipped;
    Platform::writeString(name);
    if (i + 1 != count) {
      Platform::writeString(" | ");
    }
    if (shown % kTopicsPerLine == kTopicsPerLine - 1 && shown + 1 < count - skipped) {
      Platform::writeString("\n" + indent);
    }
  }
  Platform::writeString("}\n\n");

  // Unlike the topic list, this loop includes the unnamed page, so every page gets a heading and
  // its usage.
  for (const auto& page : _pages) {
    Platform::writeColoredString("[" + page->getDescription() + "]\n", TextColor::Heading);
    Platform::writeString(page->getUsage() + "\n\n");
  }
}

}  // namespace Client
}  // namespace RIDAVIZ
