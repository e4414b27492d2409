#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "DownloadSwitch.h"
#include "PosixIO.h"

namespace RIDAVIZ {
namespace Client {

// The local file a download is received into. The file is decided on the first getStream call,
// when the first data has arrived and the transfer's final URL is known: the -f path as typed,
// else the server's file name (the last element of the final URL, percent-decoded) in the -d
// directory or the current one.
//
// The data goes to a new file without a name (O_TMPFILE) in the target's directory; commit()
// links it under a temporary name and renames that over the target once the transfer is complete.
// A download that fails, or a run that is killed, therefore leaves no file (a kill can leave one
// only in the instant between the link and the rename), and a file of the same name stays as it
// was until the new one replaces it whole (keeping its permissions). A file named with -f is the
// user's choice: through a link there the link's target is replaced. A name the server chose is
// made in the directory itself: only a regular file there is replaced, and a link, a directory, a
// FIFO, a device or a socket at that name is refused untouched. Where the file system has no
// unnamed files, a named temporary file (.ridaviz-download-XXXXXX) takes their place; a run ended
// by a catchable signal removes it on its way out. A -f target that is no regular file (/dev/null, a pipe) is
// written directly. Where no temporary file can be created beside the target, the download is refused before
// anything is written: an existing file is never truncated.
class DownloadFileStream {
 public:
  explicit DownloadFileStream(const DownloadSwitch& downloadSwitch);
  // Removes the temporary file unless it was committed.
  ~DownloadFileStream();

  DownloadFileStream(const DownloadFileStream&) = delete;
  DownloadFileStream& operator=(const DownloadFileStream&) = delete;

  // The output stream, opened on the first call; `finalUrl` is the transfer's URL after redirects,
  // read on that call only. Throws CLIException: 0x100001c for a missing directory or an unusable
  // server file name, 0x100001d for a directory that is not one, 0x1000002 for an unusable final
  // URL, 0x100001e when the file cannot be created (among others when something other than a
  // regular file is at the server's name, with a reason naming it).
  std::ostream& getStream(const std::string& finalUrl);

  bool isOpen() const { return _stream != nullptr; }

  // Writes what is held, closes the file and moves it to its final name, replacing a file of that
  // name. Throws CLIException 0x100000a when the file refuses the data (a full disk, a file size
  // limit), 0x100001e when the name cannot be taken.
  void commit();

  // The file name a final URL gives: its text after the last "/", without a query, percent-
  // decoded. Throws CLIException 0x1000002 for a URL that names no file or holds a bad escape,
  // 0x100001c for a name that is not a plain, visible file name: empty, beginning with "." (a
  // hidden file such as .bashrc, and "." and ".."), or holding "/", "\" or a control character
  // (C0, DEL or C1), or one that could make a listing or a command line read differently: a
  // leading "-" (an option to the next command) or an invisible mark of text direction or width
  // (U+061C, U+200B-U+200F, U+202A-U+202E, U+2060-U+2064, U+2066-U+2069, U+FEFF).
  static std::string fileNameOfUrl(const std::string& url);

  // The final file name (empty until the stream was opened).
  const std::string& getFileName() const { return _fileName; }

 private:
  class FileBuffer;

  std::string _decideFileName(const std::string& finalUrl);
  // Opens the directory of `path` and keeps the name of its last element.
  void _openDirectoryOf(const std::string& path);
  // A new temporary file beside _name with `mode` (the default permissions when none): an unnamed
  // one where the file system has them, else a named one. 0 or errno.
  int _createTemporary(std::optional<mode_t> mode, PosixIO::FileDescriptor& out);
  int _createNamedTemporary(mode_t mode, PosixIO::FileDescriptor& out);
  // Gives the complete unnamed file a temporary name and renames it over _name.
  void _nameUnnamedFile();

  DownloadSwitch _switch;
  std::string _fileName;
  PosixIO::FileDescriptor _directory;  // the directory the file is made in
  std::string _directoryName;          // its path, for messages and the interrupt cleanup
  std::string _name;                   // what the temporary file becomes, in _directory
  std::string _temporaryName;          // the named temporary file in _directory, when one is used
  bool _unnamed = false;               // the data goes to an unnamed temporary file
  std::unique_ptr<FileBuffer> _buffer;
  std::unique_ptr<std::ostream> _stream;
  bool _committed = false;
};

}  // namespace Client
}  // namespace RIDAVIZ
