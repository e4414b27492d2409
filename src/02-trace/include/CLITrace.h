#pragma once

#include "CLIException.h"
#include "ErrorCodes.h"
#include "KeldTracer.h"

// Trace helpers of the client's own code (category "CLIClient").
#define CLI_TRACE_CATEGORY "CLIClient"
#define CLI_TRACE_SCOPE() KELD_SCOPE(CLI_TRACE_CATEGORY)
#define CLI_TRACE_DEBUG(expr) KELD_TRACE(CLI_TRACE_CATEGORY, "DEBUG", expr)
#define CLI_TRACE_WARN(expr) KELD_TRACE(CLI_TRACE_CATEGORY, "WARN", expr)
#define CLI_TRACE_ERROR(expr) KELD_TRACE(CLI_TRACE_CATEGORY, "ERROR", expr)

// Raises a client failure: writes its cause to the trace at level ERROR, then throws a
// CLIException with `code` (a name of ErrorCodes.h) and no message.
#define CLI_THROW(code, cause)                      \
  do {                                              \
    CLI_TRACE_ERROR(cause);                         \
    throw ::RIDAVIZ::Utils::CLIException("", code); \
  } while (0)

// As CLI_THROW, for a failure converted from another component: the exception carries that
// component's `message` (it reaches the trace only).
#define CLI_THROW_MESSAGE(code, message, cause)          \
  do {                                                   \
    CLI_TRACE_ERROR(cause);                              \
    throw ::RIDAVIZ::Utils::CLIException(message, code); \
  } while (0)
