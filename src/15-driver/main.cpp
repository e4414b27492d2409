#include <exception>

#include "ridaviz.h"

// The arguments arrive as UTF-8 and pass unchanged. Any exception that the driver lets through
// ends the process with -100 (status 156) and prints nothing.
int main(int argc, char** argv) {
  try {
    return RIDAVIZ::Client::runClient(argc, argv);
  } catch (...) {
    return -100;
  }
}
