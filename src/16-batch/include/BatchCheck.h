#pragma once

#include <functional>
#include <string>

#include "BatchLineReader.h"
#include "FileServeOption.h"

namespace RIDAVIZ {
namespace Client {

// --check: reads every line of a batch, splits it and applies every refusal the batch would
// apply before sending it (the reader's, and the command line's with the batch's client options
// `clientArguments`, such as an argument the command's text cannot carry), and sends nothing: no
// store, terminal, password or connection is touched. Hands `write` one JSON line per physical
// line (batchVerdictJsonLine), in order, blank lines and comments included; `silent` (-silent)
// gives a refused line the status a run would have. Returns 0 when no line was refused, else 1; a
// stop signal ends the check before the next line.
int checkBatchLines(const ArgumentVector& clientArguments, bool silent, ByteSource& input,
                    const std::function<void(const std::string&)>& write);

}  // namespace Client
}  // namespace RIDAVIZ
