#pragma once

#include <signal.h>

#include <string>
#include <string_view>

namespace RIDAVIZ {
namespace Client {
namespace Platform {

// The two colours of the help output.
enum class TextColor : int { Emphasis = 0, Heading = 1 };

// Colours are on unless switched off; they only ever reach a terminal.
void enableColoring(bool enable);

// First thing in a run, before any file is opened: opens /dev/null on any of the descriptors 0, 1
// and 2 that is closed, and turns SIGPIPE off so that a closed pipe fails a write with EPIPE.
void prepareStandardStreams();
// Whether descriptor `fd` (0, 1 or 2) was closed when prepareStandardStreams opened it.
bool wasClosedAtStart(int fd);

// Writes UTF-8 text unchanged to standard output (or standard error), at once and unbuffered,
// up to the first NUL byte. Partial writes and EINTR are retried; once a reader has closed the
// pipe, output ends quietly. Returns false when the text could not be handed to the stream.
bool writeString(std::string_view text, bool toStdErr = false);

// True once a write of writeString failed for another reason than a closed pipe (a full disk, an
// I/O error): output was lost and the run must not report success.
bool isOutputLost();
// The error of the first write to standard output that failed, a closed pipe (EPIPE) included;
// 0 while none failed.
int standardOutputError();

// All bytes of `bytes` to standard output, NUL bytes included; false when they did not all go.
bool writeBytes(const std::string& bytes);

// Writes text to standard output in a colour when it is a terminal and colouring is on; plain
// otherwise. The terminal's default foreground is restored afterwards; the background is untouched.
void writeColoredString(const std::string& text, TextColor color);

// Reads one line of standard input without its LF (and a CR before it) into `line`.
// Returns false at end of input (then `line` is empty). A line longer than 64 KiB is no answer:
// reading stops there and it counts as the end of input.
bool readLine(std::string& line);

// Reads one line with echo off when standard input is a terminal, appending it to `line`;
// Backspace and DEL remove the last byte. When standard input is not a terminal one line is read
// as readLine does, so scripts can pipe answers. Returns false at end of input with nothing read,
// and for an entry longer than 64 KiB (`line` is then empty).
bool readHiddenLine(std::string& line);

// The controlling terminal, opened for reading and writing (close-on-exec, never acquired as
// controlling terminal); -1 when the process has none.
int openControllingTerminal();
// readLine and the terminal branch of readHiddenLine on the terminal `fd` rather than standard
// input (the dialogues of a run whose standard input carries its commands).
bool readTerminalLine(int fd, std::string& line);
bool readHiddenTerminalLine(int fd, std::string& line);
// Text up to its first NUL byte to the terminal `fd`; false when it did not all go.
bool writeTerminal(int fd, std::string_view text);
// From now on, the input of an answer ends once `*flag` is non-zero, which a handler of one of
// `signals` sets: a read waiting for input then returns the end of input.
void endInputOnInterrupt(const volatile sig_atomic_t* flag, const sigset_t& signals);
// Waits until `fd` has input (or its end, or an error) and returns true; false once the flag of
// endInputOnInterrupt is set, however close the signal came to the wait. True at once when no
// flag was given.
bool waitForInput(int fd);

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
