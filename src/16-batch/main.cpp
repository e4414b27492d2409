#include <exception>

#include "BatchProgram.h"

// The arguments arrive as UTF-8 and pass unchanged. Any exception that the batch lets through
// ends the process with -100 (status 156) and prints nothing, as it ends a run of the client.
int main(int argc, char** argv) {
  try {
    return RIDAVIZ::Client::runBatch(argc, argv);
  } catch (...) {
    return -100;
  }
}
