#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "DownloadSwitch.h"

namespace RIDAVIZ {
namespace Client {

// The local file a download is received into. The file is decided on the first getStream call,
// when the first data has arrived and the transfer's final URL is known: the -f path as typed,
// else the server's file name (the last element of the final URL, percent-decoded) in the -d
// directory or the current one.
//
// The data goes to a new temporary file in the target's directory; commit() gives it the final
// name once the transfer is complete. A download that fails therefore leaves no partial file, and
// a file of the same name stays as it was until the new one replaces it whole (keeping its
// permissions; through a link, the link's target is replaced). A target that is no regular file
// (/dev/null, a pipe) is written directly. Where no temporary file can be created beside the
// target, the download is refused before anything is written: an existing file is never
// truncated. A run ended by a signal removes the temporary file on its way out.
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
  // URL, 0x100001e when the file cannot be created.
  std::ostream& getStream(const std::string& finalUrl);

  bool isOpen() const { return _stream != nullptr; }

  // Closes the file and moves it to its final name, replacing a file of that name. Throws
  // CLIException 0x100001e when the data cannot be completed or the name cannot be taken.
  void commit();

  // The file name a final URL gives: its text after the last "/", without a query, percent-
  // decoded. Throws CLIException 0x1000002 for a URL that names no file or holds a bad escape,
  // 0x100001c for a name that is not a plain, visible file name: empty, beginning with "." (a
  // hidden file such as .bashrc, and "." and ".."), or holding "/", "\" or a control character
  // (C0, DEL or C1).
  static std::string fileNameOfUrl(const std::string& url);

  // The final file name (empty until the stream was opened).
  const std::string& getFileName() const { return _fileName; }

 private:
  class FileBuffer;

  std::string _decideFileName(const std::string& finalUrl);
  // A new temporary file beside _destination with `mode` (the default permissions when none);
  // -1 with errno set when none can be created.
  int _createTemporary(std::optional<mode_t> mode);

  DownloadSwitch _switch;
  std::string _fileName;
  std::string _destination;    // what the temporary file becomes
  std::string _temporaryName;  // empty when the data goes to the file directly
  std::unique_ptr<FileBuffer> _buffer;
  std::unique_ptr<std::ostream> _stream;
  bool _committed = false;
};

}  // namespace Client
}  // namespace RIDAVIZ
