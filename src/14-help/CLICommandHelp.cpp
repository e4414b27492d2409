/*
 * Renders the help pages of the client's commands. Each page class gives a usage text through
 * getUsage and prints its option entries through getHelp, building both from the shared helpers of
 * BaseCommandHelp. Option names are fetched from the command line each time a page renders.
 * Descriptions come from the constant kEntries catalogue, which is indexed directly by Entry key,
 * so a page lists its entries just by naming keys. Usage lines are joined by makeUsage; help
 * blocks write emphasised terms and plain explanations through the platform console functions, in
 * the order the calls are made.
 */
#include "CLICommandHelp.h"

#include "CLIConsoleUtils.h"
#include "CLITrace.h"
#include "DownloadSwitch.h"
#include "FileServeOption.h"
#include "LabeledOption.h"
#include "UploadSwitch.h"

namespace RIDAVIZ {
namespace Client {

namespace {

using Id = CommandLine::OptionId;
using Entry = BaseCommandHelp::Entry;
using Platform::TextColor;

// Every usage text starts with the program name; further lines are indented to its width.
const char kProgramPrefix[] = "ridaviz ";

// Indent of each entry heading and of the description line beneath it; the sub-entries of the SSL
// block use it too.
const char kEntryIndent[] = "   ";
// Deeper indent for the terms inside the GMT and switch blocks, so they stand under their entry's
// heading.
const char kBlockTermIndent[] = "      ";

// One row of the entry catalogue. The description is `text`, or, when `linked` is set, `text`
// followed by the long names of the linked option and `tail`.
struct EntryRow {
  // Must equal the row's index in kEntries; entriesInKeyOrder checks this at compile time.
  Entry key;
  // The option whose usage names head the entry.
  Id option;
  // Printed after the names, separated by a blank; empty for options that take no value.
  const char* label;
  const char* text;
  // When false, printEntries reads neither linkedOption nor tail.
  bool linked;
  Id linkedOption;
  const char* tail;
};

// A plain row; linkedOption repeats option and tail is empty only to fill the fields, since
// neither is read while linked is false.
constexpr EntryRow entry(Entry key, Id option, const char* label, const char* text) {
  return EntryRow{key, option, label, text, false, option, ""};
}

// A row whose description names another option by its long names, read at render time, so the text
// follows any change in that option's names.
constexpr EntryRow linkedEntry(Entry key, Id option, const char* label, const char* text, Id linkedOption,
                               const char* tail) {
  return EntryRow{key, option, label, text, true, linkedOption, tail};
}

// Rows must stay in the order of the Entry enumeration, because printEntries finds a row by
// casting its key to an index, with no search. D1 and D2 both describe the destination option: D1
// adds the fallback to default addresses and localhost, and D2 is the short form used by the local
// settings pages.
constexpr EntryRow kEntries[] = {
    linkedEntry(Entry::D1, Id::Destination, "<address>",
                "IP address or network name of the destination storage system. If you do not specify the "
                "destination, the client uses the addresses specified for ",
                Id::Default,
                ". If no default address exists, the client uses the localhost address 127.0.0.1."),
    entry(Entry::D2, Id::Destination, "<address>",
          "IP address or network name of the destination storage system."),
    entry(Entry::PO, Id::Port, "<number>", "Port number of the destination storage system."),
    entry(Entry::US, Id::User, "<user_name>", "Username for logging in to the storage system."),
    entry(Entry::PW, Id::Password, "<password>", "Password for logging in to the storage system."),
    entry(Entry::SP, Id::SecurePassword, "", "[Secure] Password for logging in to the storage system."),
    entry(Entry::TO, Id::Timeout, "<seconds>",
          "Timeout (in seconds) after which you are automatically logged out of the storage system due to "
          "user inactivity or a system problem. The default value is 600 seconds (10 minutes)."),
    entry(Entry::SI, Id::Silent, "", "Force the command executing."),
    entry(Entry::NH, Id::NoHeader, "", "Hide the header information that appears in the command output."),
    entry(Entry::CT, Id::CmdTime, "", "Display the time spent for a request execution."),
    entry(Entry::SE, Id::EnableStdErr, "", "Write error messages to stderr instead of stdout."),
    entry(Entry::SY, Id::Syntax, "<name>[:<version>]",
          "Syntax name and version (optional) to use in the client. Separate the name and version with a "
          "colon."),
    entry(Entry::VE, Id::Version, "", "Display the version of your CLI client."),
    entry(Entry::SU, Id::Login, "", "Save a user."),
    entry(Entry::RU, Id::Logout, "", "Remove a user."),
    entry(Entry::RA, Id::CleanupSecurity, "", "Removes all users."),
    entry(Entry::DF, Id::Default, "", "Store settings as default."),
    entry(Entry::CL, Id::CertificateList, "", "List all stored certificates."),
    linkedEntry(Entry::CD, Id::CertificateDelete, "<certificate_id>", "Delete a certificate. Use ",
                Id::CertificateList, " to view a list of stored certficates with their IDs."),
    entry(Entry::CC, Id::CertificateClearStorage, "", "Delete all certificates."),
    entry(Entry::CI, Id::CertificateImport, "<file>",
          "Import a certificate from a file. Supported formats are: PEM, DER, and PKCS #7."),
};

// Derived from the array, so it follows any added or removed row.
constexpr std::size_t kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

// The rows are indexed by their key.
constexpr bool entriesInKeyOrder() {
  // Any row whose key differs from its position fails the check, so a swapped or misplaced row
  // stops compilation.
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    if (static_cast<std::size_t>(kEntries[i].key) != i) {
      return false;
    }
  }
  // The count must also match the enumeration, which ends at CI; a key added after CI needs this
  // bound moved with it.
  return kEntryCount == static_cast<std::size_t>(Entry::CI) + 1;
}
static_assert(entriesInKeyOrder(), "every entry key needs its row, in key order");

// An emphasised term followed, on the same line, by its explanation.
void printSubEntry(const std::string& indent, const std::string& term, const std::string& explanation) {
  // The term carries its leading indent inside the emphasis. Each explanation starts with its own
  // blank and dash, e.g. " - reject ...", so the two are joined with no separator here.
  Platform::writeColoredString(indent + term, TextColor::Emphasis);
  Platform::writeString(explanation + "\n");
}

// Adds the brackets that mark an optional part of a usage line.
std::string wrapOptional(const std::string& text) { return "[" + text + "]"; }

}  // namespace

// The label is appended only when present, so a flag such as the silent option shows just its
// names with no trailing blank; the whole heading, indent included, is emphasised.
void printOptionHelp(const Option& option, const std::string& label, const std::string& description) {
  CLI_TRACE_SCOPE();
  std::string names = kEntryIndent + option.usageNames();
  if (!label.empty()) {
    names += " " + label;
  }
  Platform::writeColoredString(names, TextColor::Emphasis);
  // The description is printed as one line under the heading, and the empty line after it
  // separates the entry from the next.
  Platform::writeString("\n" + std::string(kEntryIndent) + description + "\n\n");
}

BaseCommandHelp::BaseCommandHelp(const CommandLine* commandLine, const std::string& description,
                                 const std::string& name)
    : _commandLine(commandLine), _description(description), _name(name) {}

BaseCommandHelp::~BaseCommandHelp() = default;

// Names are read from the option table on each call, not cached, so a renamed option appears on
// every page without changing the pages.
std::string BaseCommandHelp::shortNames(CommandLine::OptionId id) const {
  return _commandLine->getOption(id).shortNamesText();
}

std::string BaseCommandHelp::longNames(CommandLine::OptionId id) const {
  return _commandLine->getOption(id).longNamesText();
}

// Example: {"a", "b"} gives "ridaviz a", a line feed, then eight blanks before "b", because the
// prefix is eight characters wide. An empty list gives an empty string, and no line feed follows
// the last line.
std::string BaseCommandHelp::makeUsage(const std::vector<std::string>& lines) {
  const std::string prefix = kProgramPrefix;
  const std::string indent(prefix.size(), ' ');
  std::string usage;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    usage += (i == 0 ? prefix : "\n" + indent) + lines[i];
  }
  return usage;
}

std::string BaseCommandHelp::targetUsage() const {
  // The two password forms are alternatives inside one optional group, so they use shortNames
  // directly; optionalUsage would bracket each of them separately.
  return optionalUsage(Id::Destination, "<address>") + " " + optionalUsage(Id::Port, "<number>") + " " +
         optionalUsage(Id::User, "<user_name>") + " [ {" + shortNames(Id::Password) + " <password> | " +
         shortNames(Id::SecurePassword) + " } ]";
}

std::string BaseCommandHelp::sslPolicyUsage() const {
  // The value list is written out here and again in printSslBlock; both must change together.
  return optionalUsage(Id::SslPolicy, "{interactive | reject | accept | store}");
}

std::string BaseCommandHelp::optionalUsage(CommandLine::OptionId id, const std::string& label) const {
  // With an empty label no blank is added, giving "[<names>]"; with a label the result is
  // "[<names> <label>]".
  return wrapOptional(label.empty() ? shortNames(id) : shortNames(id) + " " + label);
}

std::string BaseCommandHelp::localCommandUsage(CommandLine::OptionId id) const {
  // The command option itself is left unbracketed, as it is what selects the command; only its
  // long names are shown.
  return optionalUsage(Id::Silent) + " " + optionalUsage(Id::EnableStdErr) + " " + longNames(id);
}

std::string BaseCommandHelp::transferUsage(const FileServeOption& fileSwitch) const {
  // Four usage lines: the target, then SSL policy with timeout and silent, then the output
  // options, then the syntax that the switch object supplies.
  return makeUsage(
      {targetUsage(),
       sslPolicyUsage() + " " + optionalUsage(Id::Timeout, "<seconds>") + " " + optionalUsage(Id::Silent),
       optionalUsage(Id::NoHeader) + " " + optionalUsage(Id::EnableStdErr), fileSwitch.getSyntax()});
}

void BaseCommandHelp::printEntries(std::initializer_list<Entry> entries) const {
  CLI_TRACE_SCOPE();
  // Entries print in the order of the list given, not of the catalogue; a key listed twice prints
  // twice.
  for (Entry key : entries) {
    const EntryRow& row = kEntries[static_cast<std::size_t>(key)];
    // Example for CD: "Delete a certificate. Use ", then the long names of the certificate list
    // option, then the tail about viewing the IDs.
    std::string description = row.text;
    if (row.linked) {
      description += longNames(row.linkedOption) + row.tail;
    }
    printOptionHelp(_commandLine->getOption(row.option), row.label, description);
  }
}

void BaseCommandHelp::printSslBlock() const {
  CLI_TRACE_SCOPE();
  // Built by hand instead of with printOptionHelp, because the description line is followed by
  // sub-entries rather than an empty line.
  Platform::writeColoredString(kEntryIndent + _commandLine->getOption(Id::SslPolicy).usageNames() +
                                   " {interactive | reject | accept | store}",
                               TextColor::Emphasis);
  Platform::writeString(std::string("\n") + kEntryIndent +
                        "Policy for handling unknown SSL certificates downloaded from the storage system, "
                        "where value is one of the following:\n");
  // These sub-entries use the entry indent, not the deeper block indent of the GMT and switch
  // blocks.
  printSubEntry(kEntryIndent, "interactive", " - prompt the user to take action (default)");
  printSubEntry(kEntryIndent, "reject", " - automatically reject the certificates");
  printSubEntry(kEntryIndent, "accept", " - automatically accept the certificates");
  printSubEntry(kEntryIndent, "store", " - automatically accept and store the certificates");
  Platform::writeString("\n");
}

void BaseCommandHelp::printGmtBlock() const {
  CLI_TRACE_SCOPE();
  // The format text after the names must match the label that the usage lines give for the GMT
  // offset option.
  Platform::writeColoredString(
      kEntryIndent + _commandLine->getOption(Id::GmtOffset).usageNames() + " [-|+]<HH>[:<MM>]",
      TextColor::Emphasis);
  Platform::writeString(std::string("\n") + kEntryIndent + "Where:\n");
  printSubEntry(kBlockTermIndent, "[-|+]",
                " - Sign of the offset. For time zones ahead of GMT (e.g. +01:00), you can omit the + sign.");
  printSubEntry(kBlockTermIndent, "<HH>", " - Enter the hours for the offset.");
  printSubEntry(kBlockTermIndent, "<MM>",
                " - Enter the minutes for the offset. Separate the minutes from the hours with a colon.");
  Platform::writeString("\n");
}

// Static because the term is free text, not looked up in the option table; the layout matches
// printOptionHelp.
void BaseCommandHelp::printTerm(const std::string& term, const std::string& text) {
  Platform::writeColoredString(kEntryIndent + term, TextColor::Emphasis);
  Platform::writeString("\n" + std::string(kEntryIndent) + text + "\n\n");
}

void BaseCommandHelp::printSwitchBlock(
    const FileServeOption& fileSwitch, const std::string& heading,
    const std::vector<std::pair<std::string, std::string>>& elements) const {
  CLI_TRACE_SCOPE();
  // The block's heading is the switch syntax, the same text that ends the transfer usage line.
  Platform::writeColoredString(kEntryIndent + fileSwitch.getSyntax(), TextColor::Emphasis);
  Platform::writeString("\n" + std::string(kEntryIndent) + heading + "\n");
  for (const auto& element : elements) {
    printSubEntry(kBlockTermIndent, element.first, element.second);
  }
  Platform::writeString("\n");

  // Both notes quote help forms supplied by the switch itself, so they follow any change in its
  // syntax.
  Platform::writeColoredString(std::string(kEntryIndent) + "Note: ", TextColor::Emphasis);
  Platform::writeString("For a list of supported targets, enter: ");
  Platform::writeColoredString(fileSwitch.getRootHelpSyntax(), TextColor::Emphasis);
  Platform::writeString("\n");

  Platform::writeColoredString(std::string(kEntryIndent) + "Note: ", TextColor::Emphasis);
  Platform::writeString("For a help on a specified target, enter: ");
  Platform::writeColoredString(fileSwitch.getTargetHelpSyntax(), TextColor::Emphasis);
  // "<target>" is emphasised in the middle of the sentence, so the note is written in three
  // pieces.
  Platform::writeString(std::string("\n") + kEntryIndent + "where ");
  Platform::writeColoredString("<target>", TextColor::Emphasis);
  Platform::writeString(" is a target name.\n\n");
}

// --- The pages, in the order in which the root help holds them. ---

CLIListObjectsHelp::CLIListObjectsHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Display list of objects", "") {}

// Same shape as the general command usage, except that the last line is the literal "/ -help
// [-flatten]" instead of object and action.
std::string CLIListObjectsHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return makeUsage(
      {targetUsage(), sslPolicyUsage(),
       optionalUsage(Id::Syntax, "<name>[:<version>]") + " " +
           optionalUsage(Id::GmtOffset, "[-|+]<HH>[:<MM>]") + " " + optionalUsage(Id::Timeout, "<seconds>") +
           " " + optionalUsage(Id::Silent),
       optionalUsage(Id::NoHeader) + " " + optionalUsage(Id::CmdTime) + " " + optionalUsage(Id::EnableStdErr),
       "/ -help [-flatten]"});
}

// Prints no entries. This page has an empty name, so RootHelp never selects it and only shows its
// description and usage in the overview.
void CLIListObjectsHelp::getHelp() const { CLI_TRACE_SCOPE(); }

CLICommandLineHelpHelp::CLICommandLineHelpHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Get help on objects or actions", "CMDHELP") {}

std::string CLICommandLineHelpHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return makeUsage({targetUsage(), sslPolicyUsage(),
                    optionalUsage(Id::Timeout, "<seconds>") + " " + optionalUsage(Id::Silent) + " " +
                        optionalUsage(Id::NoHeader) + " " + optionalUsage(Id::CmdTime) + " " +
                        optionalUsage(Id::EnableStdErr),
                    "<object> [<action>] -help"});
}

void CLICommandLineHelpHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  // Entries follow the order of the options in the usage: target options, then the SSL policy
  // block, then the remaining flags, then the positional terms.
  printEntries({Entry::D1, Entry::PO, Entry::US, Entry::PW, Entry::SP});
  printSslBlock();
  printEntries({Entry::TO, Entry::SI, Entry::NH, Entry::CT, Entry::SE});
  printTerm("<object>",
            "Indicate the type of object, or object domain, on the storage system on which to get help. "
            "In order to get help on the root domain, specify '/'.");
  printTerm("<action>", "Indicate the action to get help on.");
}

CLICommandLineHelp::CLICommandLineHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Perform an action on an object on the destination system", "CMD") {}

std::string CLICommandLineHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return makeUsage(
      {targetUsage(), sslPolicyUsage(),
       optionalUsage(Id::Syntax, "<name>[:<version>]") + " " +
           optionalUsage(Id::GmtOffset, "[-|+]<HH>[:<MM>]") + " " + optionalUsage(Id::Timeout, "<seconds>") +
           " " + optionalUsage(Id::Silent),
       optionalUsage(Id::NoHeader) + " " + optionalUsage(Id::CmdTime) + " " + optionalUsage(Id::EnableStdErr),
       "<object> [<qualifiers>] <action> [<qualifiers>]"});
}

void CLICommandLineHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  // Same sequence as the help page above, with the syntax entry and the GMT block inserted where
  // those options stand in the usage.
  printEntries({Entry::D1, Entry::PO, Entry::US, Entry::PW, Entry::SP});
  printSslBlock();
  printEntries({Entry::SY});
  printGmtBlock();
  printEntries({Entry::TO, Entry::SI, Entry::NH, Entry::CT, Entry::SE});
  printTerm("<object>",
            "Type of object on which to apply an action. For example, /net/if specifies a network "
            "interface.");
  // Written by hand rather than with printTerm, because the description contains an emphasised
  // term in its middle.
  Platform::writeColoredString(std::string(kEntryIndent) + "<object qualifier>", TextColor::Emphasis);
  Platform::writeString(std::string("\n") + kEntryIndent +
                        "Object qualifiers, such as an object ID, used in conjunction with the value for ");
  Platform::writeColoredString("<object type>", TextColor::Emphasis);
  Platform::writeString(", to specify a specific object on which to apply an action.\n\n");
  printTerm("<action>", "Operation to perform on a specified object.");
  printTerm("<action qualifiers>", "Options specific to actions.");
}

namespace {

// The key-value syntax of a labeled option, followed by an ellipsis, all inside brackets to show
// it may repeat or be left out.
std::string parametersTerm() { return std::string("[") + LabeledOption::kSyntax + " ...]"; }

}  // namespace

// The topic is the upload switch's long name, read before the base stores the pointer, so the
// command line must be non-null at construction.
CLIUploadHelp::CLIUploadHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Upload a file to the destination system",
                      commandLine->getUploadSwitch().getLongName()) {}

std::string CLIUploadHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return transferUsage(commandLine().getUploadSwitch());
}

void CLIUploadHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  // Each element pairs a term with its explanation; the file term takes its names from the
  // switch's file option.
  const UploadSwitch& upload = commandLine().getUploadSwitch();
  printEntries({Entry::D1, Entry::PO, Entry::US, Entry::PW, Entry::SP});
  printSslBlock();
  printEntries({Entry::TO, Entry::SI, Entry::NH, Entry::SE});
  printSwitchBlock(
      upload, "File to upload to the storage system, where:",
      {{upload.getFileOption().usageNames() + " <file_path>", " - local file to upload"},
       {"<target>", " - type of the file being uploaded"},
       {parametersTerm(),
        " - optional key-value pairs delimited by blanks that will be passed to "
        "the server via URL encoded parameters."},
       {"[<action>]", " - optional action indicating what shall be executed on the file uploaded."}});
}

CLIDownloadHelp::CLIDownloadHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Download a file from the destination system",
                      commandLine->getDownloadSwitch().getLongName()) {}

std::string CLIDownloadHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return transferUsage(commandLine().getDownloadSwitch());
}

void CLIDownloadHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  const DownloadSwitch& download = commandLine().getDownloadSwitch();
  // The usage lists -securePassword, but this page has no entry for it.
  printEntries({Entry::D1, Entry::PO, Entry::US, Entry::PW});
  printSslBlock();
  printEntries({Entry::TO, Entry::SI, Entry::NH, Entry::SE});
  // Download has both a directory and a file element, each naming its option from the download
  // switch.
  printSwitchBlock(
      download, "File to download from the storage system, where:",
      {{download.getDirOption().usageNames() + " <directory>", " - local folder where file shall be stored"},
       {download.getFileOption().usageNames() + " <file_path>", " - local path with the file name"},
       {"<target>", " - type of the file being downloaded"},
       {parametersTerm(),
        " - optional key-value pairs that will be passed to the server via URL encoded "
        "parameters delimited with blanks"},
       {"[<action>]", " - optional action indicating what shall be executed on the file downloaded."}});
}

// The topic is the long names text of the version option, which RootHelp compares with the
// requested topic without regard to case.
CLIVersionHelp::CLIVersionHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Display the version of this client",
                      commandLine->getOption(Id::Version).longNamesText()) {}

std::string CLIVersionHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  // A single usage line: the version command is shown with no target or other options.
  return makeUsage({longNames(Id::Version)});
}

void CLIVersionHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  printEntries({Entry::VE});
}

CLISaveUserHelp::CLISaveUserHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Save access credentials for the destination system locally",
                      commandLine->getOption(Id::Login).longNamesText()) {}

std::string CLISaveUserHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  // Unlike targetUsage, the user and the password group are required here, not bracketed.
  return makeUsage({optionalUsage(Id::Destination, "<address>") + " " + optionalUsage(Id::Port, "<number>") +
                    " " + shortNames(Id::User) + " <user_name> { " + shortNames(Id::Password) +
                    " <password> | " + shortNames(Id::SecurePassword) + " } " + optionalUsage(Id::Silent) +
                    " " + optionalUsage(Id::EnableStdErr) + " " + longNames(Id::Login)});
}

void CLISaveUserHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  // Uses D2, the destination entry without the default-address fallback text.
  printEntries({Entry::D2, Entry::PO, Entry::US, Entry::PW, Entry::SP, Entry::SI, Entry::SE, Entry::SU});
}

CLIRemoveUserHelp::CLIRemoveUserHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Remove access credentials for the destination system from this client",
                      commandLine->getOption(Id::Logout).longNamesText()) {}

std::string CLIRemoveUserHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  // Destination and port stay optional; the rest is the common local command ending.
  return makeUsage({optionalUsage(Id::Destination, "<address>") + " " + optionalUsage(Id::Port, "<number>") +
                    " " + localCommandUsage(Id::Logout)});
}

void CLIRemoveUserHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  printEntries({Entry::D2, Entry::PO, Entry::SI, Entry::SE, Entry::RU});
}

CLIRemoveAllUsersHelp::CLIRemoveAllUsersHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Remove all stored access credentials from this client",
                      commandLine->getOption(Id::CleanupSecurity).longNamesText()) {}

std::string CLIRemoveAllUsersHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return makeUsage({localCommandUsage(Id::CleanupSecurity)});
}

void CLIRemoveAllUsersHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  printEntries({Entry::SI, Entry::SE, Entry::RA});
}

CLISaveDefaultHelp::CLISaveDefaultHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Save the destination address as the default for this client",
                      commandLine->getOption(Id::Default).longNamesText()) {}

std::string CLISaveDefaultHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  // Destination and port are required here, unlike on the other local pages.
  return makeUsage({shortNames(Id::Destination) + " <address> " + shortNames(Id::Port) + " <number> " +
                    localCommandUsage(Id::Default)});
}

void CLISaveDefaultHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  printEntries({Entry::D2, Entry::PO, Entry::SI, Entry::SE, Entry::DF});
}

CLIListCertHelp::CLIListCertHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "List certificates saved for this client",
                      commandLine->getOption(Id::CertificateList).longNamesText()) {}

std::string CLIListCertHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return makeUsage({localCommandUsage(Id::CertificateList)});
}

void CLIListCertHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  printEntries({Entry::SI, Entry::SE, Entry::CL});
}

CLIDeleteCertHelp::CLIDeleteCertHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Delete a certificate from this client",
                      commandLine->getOption(Id::CertificateDelete).longNamesText()) {}

std::string CLIDeleteCertHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  // The certificate id follows the command's long names as a required value.
  return makeUsage({localCommandUsage(Id::CertificateDelete) + " <certificate_id>"});
}

void CLIDeleteCertHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  printEntries({Entry::SI, Entry::SE, Entry::CD});
}

CLIDeleteAllCertHelp::CLIDeleteAllCertHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Delete all certificates from this client",
                      commandLine->getOption(Id::CertificateClearStorage).longNamesText()) {}

std::string CLIDeleteAllCertHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return makeUsage({localCommandUsage(Id::CertificateClearStorage)});
}

void CLIDeleteAllCertHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  printEntries({Entry::SI, Entry::SE, Entry::CC});
}

CLIImportCertHelp::CLIImportCertHelp(const CommandLine* commandLine)
    : BaseCommandHelp(commandLine, "Import an SSL certificate from a file",
                      commandLine->getOption(Id::CertificateImport).longNamesText()) {}

std::string CLIImportCertHelp::getUsage() const {
  CLI_TRACE_SCOPE();
  return makeUsage({localCommandUsage(Id::CertificateImport) + " <file>"});
}

void CLIImportCertHelp::getHelp() const {
  CLI_TRACE_SCOPE();
  printEntries({Entry::SI, Entry::SE, Entry::CI});
}

}  // namespace Client
}  // namespace RIDAVIZ
