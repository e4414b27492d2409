/*
 * Maps error codes to fixed user-facing texts through one static array. getErrorMessage searches
 * it for a single code, and errorMessageTable returns the whole array with its length, so callers
 * can walk every code. The entries are not sorted by code: the 0x6000000 codes sit between 0x1004
 * and 0x1000000. Any lookup must therefore compare entries in order and must not assume sorting.
 * The texts are string literals and the array has static storage, so every returned pointer stays
 * valid for the whole run of the program.
 */
#include "ErrorMessages.h"

namespace RIDAVIZ {
namespace Utils {

namespace {

// The code at the end of each text is part of the literal, and so are the doubled and tripled
// blanks before some "(Error Code:" suffixes: the texts are shared with the storage system.
// One code and its whole text per line.
// clang-format off
const ErrorMessageEntry kErrorMessages[] = {
    {0x0, "Success"},
    {0x1, "This operation is not supported. This function may not yet be implemented. (Error Code:0x1)"},
    {0x2, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x2)"},
    {0x3, "The connection has timed out. (Error Code:0x3)"},
    {0x4, "The specified operation could not be completed. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x4)"},
    {0x5, "One or more specified parameters are invalid. (Error Code:0x5)"},
    {0x6, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x6)"},
    {0x7, "The system is not ready to accept requests - please try again in a few minutes. (Error Code:0x7)"},
    {0x8, "The system is about to be restarted because of a new management IP address - please try again in a few minutes. (Error Code:0x8)"},
    {0x1000, "The job has started and is now running in the background. (Error Code:0x1000)"},
    {0x1001, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1001)"},
    {0x1002, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1002)"},
    {0x1003, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1003)"},
    {0x1004, "The specified size is not valid. (Error Code:0x1004)"},
    {0x6000001, "You do not have access to perform the requested operation. (Error Code:0x6000001)"},
    {0x6000002, "You are not authorized to perform the requested operation. Access is denied. (Error Code:0x6000002)"},
    {0x1000000, " (Error Code:0x1000000)"},
    {0x1000001, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000001)"},
    {0x1000002, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000002)"},
    {0x1000003, "The numeric parameter specified is empty. (Error Code:0x1000003)"},
    {0x1000004, "The number specified is not valid. (Error Code:0x1000004)"},
    {0x1000005, "The number specified is out of range. (Error Code:0x1000005)"},
    {0x1000006, "The specified output format is not supported. (Error Code:0x1000006)"},
    {0x1000007, "The same input parameter value is specified twice in the parameter list. (Error Code:0x1000007)"},
    {0x1000008, "The same input parameter value is specified twice in the show parameter list. (Error Code:0x1000008)"},
    {0x1000009, "The same input parameter value is specified twice in the where parameter list. (Error Code:0x1000009)"},
    {0x100000a, "The system was unable to connect to the storage server. (Error Code:0x100000a)"},
    {0x100000b, "The system was unable establish a secure connection to the storage server. (Error Code:0x100000b)"},
    {0x100000c, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x100000c)"},
    {0x100000d, "The system could not establish CLI client settings on your computer.   (Error Code:0x100000d)"},
    {0x100000e, "The system could not read CLI client settings on your computer.   (Error Code:0x100000e)"},
    {0x100000f, "The system could not write CLI client settings on your computer.  (Error Code:0x100000f)"},
    {0x1000010, "The CLI client settings on your computer are corrupted and should be deleted.  (Error Code:0x1000010)"},
    {0x1000011, "A user name and password are required to save user credentials to the CLI client settings. (Error Code:0x1000011)"},
    {0x1000012, "The storage server address could not be found in the CLI client settings.  (Error Code:0x1000012)"},
    {0x1000013, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000013)"},
    {0x1000014, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000014)"},
    {0x1000015, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000015)"},
    {0x1000016, "The specified syntax is not supported. (Error Code:0x1000016)"},
    {0x1000017, "There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000017)"},
    {0x1000018, "There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000018)"},
    {0x1000019, "A required parameter is missing from the CLI command. (Error Code:0x1000019)"},
    {0x100001b, "Unable to resolve the specified remote host address. (Error Code:0x100001b)"},
    {0x100001c, "The specified filename is invalid. (Error Code:0x100001c)"},
    {0x100001d, "The specified file type is invalid. (Error Code:0x100001d)"},
    {0x100001e, "Unable to open the specified file. (Error Code:0x100001e)"},
    {0x100001f, "Unable to access the specified file. (Error Code:0x100001f)"},
    {0x1000020, "There is not enough free disk space on the client machine to complete this operation. (Error Code:0x1000020)"},
    {0x1000021, "Plug-in registry file is corrupted. (Error Code:0x1000021)"},
    {0x1000022, "The operation could not be performed because a password is required. Please specify the password in the command syntax, or update the Halvern CLI interface to be able to specify the password interactively. For more information, refer to the Halvern CLI User Guide. (Error Code:0x1000022)"},
    {0x1000030, "HOME file system status checking is failed. Please make sure that your home directory is in a good status. (Error Code:0x1000030)"},
    {0x1000100, "Unable to validate the specified certificate. (Error Code:0x1000100)"},
    {0x1000101, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000101)"},
    {0x1000102, "The system was unable establish a secure connection to the storage server. (Error Code:0x1000102)"},
    {0x1000103, "The certificate has expired. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000103)"},
    {0x1000200, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000200)"},
    {0x1000201, "The system could not read certificate data. (Error Code:0x1000201)"},
    {0x1000202, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000202)"},
    {0x1000203, "The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x1000203)"},
    {0x1000204, "The certificate has expired and cannot be saved on this client. (Error Code:0x1000204)"},
    {0x1000300, "The requested object could not be found on the system. Recheck the command name. (Error Code:0x1000300)"},
    {0x1000301, "Server returned HTTP 405 Method Not Allowed. Please contact server support (Error Code:0x1000301)"},
    {0x1000302, "Remote server is not available. Please contact server support (Error Code:0x1000302)"},
    {0x1000303, "Internal error on server side. Please contact server support (Error Code:0x1000303)"},
    {0x1000304, "System returned HTTP 599 File Exists. The server policy does not allow to overwrite files. Please contact server support (Error Code:0x1000304)"},
    {0x13ffffe, "The specified operation could not be completed. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x13ffffe)"},
    {0x13fffff, " (Error Code:0x13fffff)"},
};
// clang-format on

}  // namespace

// Scans the table from its first entry and returns the text of the first entry whose code matches.
// Because the order is arbitrary, a binary search would miss codes here. A code that no entry
// carries, such as a negative one or one between the listed ranges, falls through to the fallback
// text.
const char* getErrorMessage(int32_t code) {
  // The range-for takes the array bound from its type, so adding or removing an entry needs no
  // other change here.
  for (const ErrorMessageEntry& entry : kErrorMessages) {
    // The pointer refers to a literal in static storage; callers must not free it or write through
    // it.
    if (entry.code == code) return entry.message;
  }
  // A string literal, so the result is never null and needs no lifetime management.
  return "Unknown error code";
}

// count must point to writable storage; it is written unconditionally and never checked for null.
// The element count comes from sizeof at compile time, so it always matches the array as declared,
// including any entries added later.
const ErrorMessageEntry* errorMessageTable(std::size_t* count) {
  *count = sizeof kErrorMessages / sizeof kErrorMessages[0];
  // The array decays to a pointer to its first entry. Valid indexes run from 0 to *count - 1, in
  // the same unsorted order getErrorMessage searches.
  return kErrorMessages;
}

}  // namespace Utils
}  // namespace RIDAVIZ
