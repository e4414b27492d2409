#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "CLICommandLine.h"

namespace RIDAVIZ {
namespace Client {

class FileServeOption;

// One option entry of a help page: the option's names and label in emphasis, then the description
// on its own line, then a blank line. The description is never wrapped or cut.
void printOptionHelp(const Option& option, const std::string& label, const std::string& description);

// The help page of one client command. Option names are read from the command line's option table
// and switches each time a page is rendered, so the help shows exactly the names the parser accepts.
// The command line is not owned and must outlive the page.
class BaseCommandHelp {
 public:
  BaseCommandHelp(const CommandLine* commandLine, const std::string& description, const std::string& name);
  virtual ~BaseCommandHelp();

  BaseCommandHelp(const BaseCommandHelp&) = delete;
  BaseCommandHelp& operator=(const BaseCommandHelp&) = delete;

  // The usage lines joined by line feeds, with no line feed after the last. Prints nothing.
  virtual std::string getUsage() const = 0;
  // Prints the option entries of the page to standard output.
  virtual void getHelp() const = 0;

  const std::string& getDescription() const { return _description; }
  // The topic that selects the page; empty when the page only appears in the overview.
  const std::string& getName() const { return _name; }

  // Keys of the option entries that the pages share.
  enum class Entry { D1, D2, PO, US, PW, SP, TO, SI, NH, CT, SE, SY, VE, SU, RU, RA, DF, CL, CD, CC, CI };

 protected:
  const CommandLine& commandLine() const { return *_commandLine; }
  std::string shortNames(CommandLine::OptionId id) const;
  std::string longNames(CommandLine::OptionId id) const;

  // The first line after the program prefix, each further line after an indent of the same width.
  static std::string makeUsage(const std::vector<std::string>& lines);
  // "[-d <address>] [-port <number>] [-u <user_name>] [ {-p <password> | -securePassword } ]"
  std::string targetUsage() const;
  // "[-sslPolicy {interactive | reject | accept | store}]"
  std::string sslPolicyUsage() const;
  // "[<short names>]" or "[<short names> <label>]"
  std::string optionalUsage(CommandLine::OptionId id, const std::string& label = std::string()) const;
  // "[-silent] [-enableStdErr] " and the long names of the page's own command option: the end of
  // the usage line of every local settings and certificate command.
  std::string localCommandUsage(CommandLine::OptionId id) const;
  // The usage of the upload and download pages, ending in the switch's syntax.
  std::string transferUsage(const FileServeOption& fileSwitch) const;

  void printEntries(std::initializer_list<Entry> entries) const;
  void printSslBlock() const;
  void printGmtBlock() const;
  static void printTerm(const std::string& term, const std::string& text);
  // The block of a transfer switch: its syntax, `heading`, one sub-entry per syntax element
  // (term, explanation) and the notes on the help forms of the switch.
  void printSwitchBlock(const FileServeOption& fileSwitch, const std::string& heading,
                        const std::vector<std::pair<std::string, std::string>>& elements) const;

 private:
  const CommandLine* _commandLine;
  std::string _description;
  std::string _name;
};

class CLIListObjectsHelp : public BaseCommandHelp {
 public:
  explicit CLIListObjectsHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLICommandLineHelpHelp : public BaseCommandHelp {
 public:
  explicit CLICommandLineHelpHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLICommandLineHelp : public BaseCommandHelp {
 public:
  explicit CLICommandLineHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIUploadHelp : public BaseCommandHelp {
 public:
  explicit CLIUploadHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIDownloadHelp : public BaseCommandHelp {
 public:
  explicit CLIDownloadHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIVersionHelp : public BaseCommandHelp {
 public:
  explicit CLIVersionHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLISaveUserHelp : public BaseCommandHelp {
 public:
  explicit CLISaveUserHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIRemoveUserHelp : public BaseCommandHelp {
 public:
  explicit CLIRemoveUserHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIRemoveAllUsersHelp : public BaseCommandHelp {
 public:
  explicit CLIRemoveAllUsersHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLISaveDefaultHelp : public BaseCommandHelp {
 public:
  explicit CLISaveDefaultHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIListCertHelp : public BaseCommandHelp {
 public:
  explicit CLIListCertHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIDeleteCertHelp : public BaseCommandHelp {
 public:
  explicit CLIDeleteCertHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIDeleteAllCertHelp : public BaseCommandHelp {
 public:
  explicit CLIDeleteAllCertHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

class CLIImportCertHelp : public BaseCommandHelp {
 public:
  explicit CLIImportCertHelp(const CommandLine* commandLine);
  std::string getUsage() const override;
  void getHelp() const override;
};

}  // namespace Client
}  // namespace RIDAVIZ
