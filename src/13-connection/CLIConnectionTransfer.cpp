// The file transfer exchanges of CLIConnection: uploads, downloads, their help forms and the
// progress line.
#include <algorithm>

#include "CLIConnection.h"
#include "CLIConsole.h"
#include "CLITrace.h"
#include "CLITransferTrace.h"
#include "CLIUrlUtils.h"
#include "DownloadFileStream.h"
#include "DownloadSwitch.h"
#include "SecretParameters.h"
#include "ServerTextWriter.h"
#include "UploadFileStream.h"
#include "UploadSwitch.h"

namespace RIDAVIZ {
namespace Client {

// The file an upload reads from, and how much of it is still to be sent.
struct UploadSource {
  CLIConnection* connection;
  UploadFileStream* file;
  // Starts at the announced file size and counts down; at 0 the read callback reports the end of
  // the input.
  int64_t remaining;
};

// The server's reply to an upload, printed once the upload succeeded.
struct UploadReply {
  CLIConnection* connection;
  // Filled by the write callback, up to kMaxUploadReply bytes.
  std::string body;
};

// Where the server's help text goes.
struct HelpText {
  CLIConnection* connection;
  ServerTextWriter* text;
};

// Where a download's data goes.
struct DownloadSink {
  CLIConnection* connection;
  DownloadFileStream* file;
};

namespace {

// Transfers move the file in pieces of this size: fewer callbacks and system calls per byte than
// libcurl's default of 16 KiB, at a constant memory cost.
const long kTransferBufferSize = 512L * 1024;

// A reply to an upload is a short text; a longer one ends the transfer instead of growing memory.
const std::size_t kMaxUploadReply = std::size_t{16} * 1024 * 1024;

// Copies the caller's parameters and then sets filename (uploads only), action and each labeled
// option. operator[] overwrites, so these replace any parameter of the same name, and a later
// option replaces an earlier one.
Protocol::ParameterMap transferQuery(const Protocol::ParameterMap& parameters,
                                     const FileServeOption& fileSwitch, const std::string* fileName) {
  Protocol::ParameterMap query = parameters;
  if (fileName) query["filename"] = *fileName;
  query["action"] = fileSwitch.getAction();
  for (const LabeledOption& option : fileSwitch.getOptions()) query[option.getLabel()] = option.getValue();
  return query;
}

}  // namespace

// Sends a GET to url and streams the answer through _curlHelpWriteCallback into a
// ServerTextWriter. finish runs whatever _perform returned, so partial help text is still flushed
// before the libcurl code is mapped.
ExecResult CLIConnection::_runHelpRequest(const std::string& url) {
  CLI_TRACE_DEBUG("Help request: " << url);
  ServerTextWriter text(_console);
  HelpText help{this, &text};
  _setOption(CURLOPT_HTTPGET, 1L);
  _setOption(CURLOPT_URL, url.c_str());
  _setOption(CURLOPT_WRITEFUNCTION, &CLIConnection::_curlHelpWriteCallback);
  _setOption(CURLOPT_WRITEDATA, &help);
  CURLcode code = _perform();
  text.finish();
  return mapCurlErrorToException(code, false);
}

size_t CLIConnection::_curlHelpWriteCallback(char* data, size_t size, size_t count, void* userData) {
  HelpText* help = static_cast<HelpText*>(userData);
  // libcurl treats any return other than size*count as a write error, so 0 here, and after an
  // exception, ends the transfer.
  if (size == 0 || count == 0) return 0;
  try {
    help->text->writeBytes(std::string(data, size * count));
    return size * count;
  } catch (...) {
    // Exceptions can't pass through libcurl's C frames, so the failure is kept on the connection
    // and the transfer is ended by returning 0.
    help->connection->_keepCallbackFailure();
  }
  return 0;
}

ExecResult CLIConnection::doUploadExec(const Protocol::ParameterMap& parameters, const std::string& user,
                                       const std::string& password, const UploadSwitch& uploadSwitch) {
  CLI_TRACE_SCOPE();
  UploadFileStream file(uploadSwitch);
  ExchangeScope exchange(_handle.get());
  // In traces, request data (the file's contents) shows as a placeholder instead of the bytes.
  TransferTraceMask traceMask(CURLINFO_DATA_OUT);
  const Protocol::ParameterMap query = transferQuery(parameters, uploadSwitch, &uploadSwitch.getFileName());
  const bool holdsSecrets = Protocol::holdsSecretParameter(query);
  // Set before the help branches, so help requests go out with the same credentials and common
  // options.
  _setCommonOptions(user, password, &traceMask, holdsSecrets);

  const std::string base = _baseUrl + "/tovi/upload/";
  // Help requests return here, before any upload option is set, so they are plain GETs.
  if (uploadSwitch.isHelpRequest()) return _runHelpRequest(base + "internal_upload_help/");
  if (uploadSwitch.isTargetHelpRequest()) {
    return _runHelpRequest(base + "internal_upload_help/" + uploadSwitch.getTarget());
  }

  // The upload target becomes the last path segment, followed by the query built from the merged
  // parameters.
  const std::string url = base + uploadSwitch.getTarget() + buildUrlQuery(query);
  // A Referer header would repeat the URL, password answers included, to a redirect's target.
  if (holdsSecrets) _setOption(CURLOPT_AUTOREFERER, 0L);
  const int64_t fileSize = file.getFileSize();
  UploadSource source{this, &file, fileSize};
  UploadReply reply{this, std::string()};

  _setOption(CURLOPT_UPLOAD, 1L);
  CLI_TRACE_DEBUG("File size: " << fileSize);
  // The read callback never sends more than this announced size, even if the file changes on disk.
  _setOption(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fileSize));
  CLI_TRACE_DEBUG("Upload URL: " << url);
  _setOption(CURLOPT_URL, url.c_str());
  _setOption(CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferSize);
  _setOption(CURLOPT_READDATA, &source);
  _setOption(CURLOPT_READFUNCTION, &CLIConnection::_curlUploadReadCallback);
  _setOption(CURLOPT_WRITEDATA, &reply);
  _setOption(CURLOPT_WRITEFUNCTION, &CLIConnection::_curlUploadWriteDataCallback);
  // Started last, so the progress callback and its data are in place before _perform.
  _startProgress(&CLIConnection::_curlUploadProgressCallback, ProgressLine::Direction::Upload);

  CURLcode code = _perform();
  // A 298 or 299 answer can also come as a complete, empty answer: it is never a success.
  bool arrayError = _is_array_error();
  // The full size is shown only for a clean success; otherwise just the line break closes the
  // progress line.
  _finishProgress(code == CURLE_OK && !arrayError, static_cast<double>(fileSize), true);
  // An array error answer takes precedence over both the reply body and the libcurl code.
  if (arrayError) return getArrayResponse();
  // The server's reply is printed only after a successful transfer, and in one piece.
  if (code == CURLE_OK && !reply.body.empty()) ServerTextWriter::writeWhole(_console, reply.body);
  return mapCurlErrorToException(code, true);
}

ExecResult CLIConnection::doDownloadExec(const Protocol::ParameterMap& parameters, const std::string& user,
                                         const std::string& password, const DownloadSwitch& downloadSwitch) {
  CLI_TRACE_SCOPE();
  DownloadFileStream file(downloadSwitch);
  ExchangeScope exchange(_handle.get());
  // In traces, response data (the downloaded bytes) shows as a placeholder.
  TransferTraceMask traceMask(CURLINFO_DATA_IN);
  const Protocol::ParameterMap query = transferQuery(parameters, downloadSwitch, nullptr);
  const bool holdsSecrets = Protocol::holdsSecretParameter(query);
  _setCommonOptions(user, password, &traceMask, holdsSecrets);

  const std::string base = _baseUrl + "/tovi/download/";
  if (downloadSwitch.isHelpRequest() || downloadSwitch.isTargetHelpRequest()) {
    // Help requests never follow a redirect.
    _setOption(CURLOPT_FOLLOWLOCATION, 0L);
    return _runHelpRequest(
        base + "internal_download_help/" +
        (downloadSwitch.isTargetHelpRequest() ? downloadSwitch.getTarget() : std::string()));
  }

  const std::string url = base + downloadSwitch.getTarget() + buildUrlQuery(query);
  if (holdsSecrets) _setOption(CURLOPT_AUTOREFERER, 0L);
  DownloadSink sink{this, &file};
  _setOption(CURLOPT_HTTPGET, 1L);
  CLI_TRACE_DEBUG("Download URL: " << url);
  _setOption(CURLOPT_URL, url.c_str());
  _setOption(CURLOPT_BUFFERSIZE, kTransferBufferSize);
  _setOption(CURLOPT_WRITEDATA, &sink);
  _setOption(CURLOPT_WRITEFUNCTION, &CLIConnection::_curlDownloadWriteDataCallback);
  _startProgress(&CLIConnection::_curlDownloadProgressCallback, ProgressLine::Direction::Download);

  CLI_TRACE_DEBUG("Performing request to " << _baseUrl);
  CURLcode code = _perform();
  bool arrayError = _is_array_error();
  bool succeeded = code == CURLE_OK && !arrayError;
  curl_off_t size = 0;
  // If the downloaded byte count can't be read, size becomes -1 and the final line won't claim
  // completion.
  if (succeeded && curl_easy_getinfo(_handle.get(), CURLINFO_SIZE_DOWNLOAD_T, &size) != CURLE_OK) size = -1;
  if (succeeded) {
    // The file is complete only once what the stream holds is written and it has its name: the
    // final progress line waits for that.
    try {
      // An empty file arrives without data: it is created here.
      if (!file.isOpen()) file.getStream(_effectiveUrl());
      // Skipped on any failure, so a partial download is never committed.
      file.commit();
    } catch (...) {
      // Ends the progress line, without a final count, before the exception leaves.
      _finishProgress(false, 0, false);
      throw;
    }
  }
  // The final count is shown only when the transfer and the commit both succeeded and the size was
  // read.
  _finishProgress(succeeded && size >= 0, static_cast<double>(size), false);
  if (arrayError) return getArrayResponse();
  return mapCurlErrorToException(code, true);
}

size_t CLIConnection::_curlUploadReadCallback(char* buffer, size_t size, size_t count, void* userData) {
  UploadSource* source = static_cast<UploadSource*>(userData);
  // A zero-sized buffer gets 0, which libcurl reads as the end of the input.
  if (size == 0 || count == 0) return 0;
  try {
    if (source->connection->_is_array_error()) {
      CLI_TRACE_ERROR("Error from array signaled");
      // CURL_READFUNC_ABORT makes libcurl stop the upload with an aborted-by-callback error.
      return CURL_READFUNC_ABORT;
    }
    if (source->remaining == 0) {
      CLI_TRACE_DEBUG("End of file reached");
      return 0;
    }
    // Never more than the announced size, even from a file that grew meanwhile.
    std::streamsize wanted = static_cast<std::streamsize>(
        std::min<uint64_t>(size * count, static_cast<uint64_t>(source->remaining)));
    // Example: a 524288-byte buffer with 100000 bytes remaining reads 100000; the next call finds
    // remaining at 0 and ends the input.
    source->file->read(buffer, wanted);
    std::streamsize got = source->file->gcount();
    // A hard I/O error aborts; a short read without one is caught by the check below.
    if (source->file->bad()) {
      CLI_TRACE_ERROR("I/O Operation failed for " << size * count);
      return CURL_READFUNC_ABORT;
    }
    if (got < wanted) {
      // The file shrank since its size was sent: the server must not take a short file as whole.
      CLI_TRACE_ERROR("File ended " << source->remaining - got << " bytes before its announced size");
      return CURL_READFUNC_ABORT;
    }
    source->remaining -= got;
    return static_cast<size_t>(got);
  } catch (...) {
    source->connection->_keepCallbackFailure();
  }
  return CURL_READFUNC_ABORT;
}

size_t CLIConnection::_curlUploadWriteDataCallback(char* data, size_t size, size_t count, void* userData) {
  UploadReply* reply = static_cast<UploadReply*>(userData);
  try {
    if (reply->connection->_is_array_error()) {
      CLI_TRACE_ERROR("Error from array signaled");
      return 0;
    }
    size_t bytes = size * count;
    // Example: with 16 MiB minus 10 bytes already held, a 20-byte piece returns 0, and libcurl
    // ends the transfer with a write error.
    if (reply->body.size() + bytes > kMaxUploadReply) {
      CLI_TRACE_ERROR("Reply to the upload exceeds " << kMaxUploadReply << " bytes");
      return 0;
    }
    reply->body.append(data, bytes);
    return bytes;
  } catch (...) {
    reply->connection->_keepCallbackFailure();
  }
  return 0;
}

size_t CLIConnection::_curlDownloadWriteDataCallback(char* data, size_t size, size_t count, void* userData) {
  DownloadSink* sink = static_cast<DownloadSink*>(userData);
  if (size == 0 || count == 0) return 0;
  try {
    if (sink->connection->_is_array_error()) return 0;
    std::ostream& stream =
        sink->file->getStream(sink->file->isOpen() ? std::string() : sink->connection->_effectiveUrl());
    stream.write(data, static_cast<std::streamsize>(size * count));
    // A failed write returns 0, which libcurl turns into a write error.
    if (!stream.good()) {
      CLI_TRACE_ERROR("I/O Operation failed");
      return 0;
    }
    return size * count;
  } catch (...) {
    sink->connection->_keepCallbackFailure();
  }
  return 0;
}

void CLIConnection::_startProgress(curl_xferinfo_callback callback, ProgressLine::Direction direction) {
  // Each transfer gets a fresh line, so no state carries over from an earlier transfer.
  _progress = ProgressLine(direction);
  _setOption(CURLOPT_XFERINFOFUNCTION, callback);
  _setOption(CURLOPT_XFERINFODATA, this);
  // libcurl calls the xferinfo callback only while NOPROGRESS is off.
  _setOption(CURLOPT_NOPROGRESS, 0L);
}

void CLIConnection::_refreshProgress(double done, double total, bool upload) {
  // Throttled: a refresh is written only when the progress line says one is due by the steady
  // clock.
  if (_silent || !_progress.due(std::chrono::steady_clock::now())) return;
  _console.write(_progress.refresh(done, total, upload ? getUploadSpeed() : getDownloadSpeed()));
}

int CLIConnection::_curlUploadProgressCallback(void* userData, curl_off_t, curl_off_t, curl_off_t uploadTotal,
                                               curl_off_t uploadDone) {
  CLIConnection* connection = static_cast<CLIConnection*>(userData);
  // Nothing is shown before the first byte is sent. A nonzero return, here and below, makes
  // libcurl abort the transfer.
  if (uploadDone == 0) return 0;
  try {
    if (connection->_is_array_error()) return 1;
    connection->_refreshProgress(static_cast<double>(uploadDone), static_cast<double>(uploadTotal), true);
    return 0;
  } catch (...) {
    connection->_keepCallbackFailure();
  }
  return 1;
}

int CLIConnection::_curlDownloadProgressCallback(void* userData, curl_off_t downloadTotal,
                                                 curl_off_t downloadDone, curl_off_t, curl_off_t) {
  CLIConnection* connection = static_cast<CLIConnection*>(userData);
  // Skipped while nothing is known. downloadTotal stays 0 when the server gives no length, and the
  // line then shows only the count.
  if (downloadDone == 0 && downloadTotal == 0) return 0;
  try {
    if (connection->_is_array_error()) return 1;
    connection->_refreshProgress(static_cast<double>(downloadDone), static_cast<double>(downloadTotal),
                                 false);
    return 0;
  } catch (...) {
    connection->_keepCallbackFailure();
  }
  return 1;
}

void CLIConnection::_finishProgress(bool succeeded, double size, bool upload) {
  // Silent runs, and transfers whose line never appeared, print nothing, not even the line break.
  if (_silent || !_progress.isShown()) return;
  if (succeeded) {
    // makeDue lifts the throttle, so the final full count is always written.
    _progress.makeDue();
    _refreshProgress(size, size, upload);
  }
  _console.write("\n");
}

}  // namespace Client
}  // namespace RIDAVIZ
