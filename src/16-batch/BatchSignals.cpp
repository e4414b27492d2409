#include "BatchSignals.h"

#include <string.h>

#include <cstdlib>

#include "CLIConsoleUtils.h"
#include "InterruptCleanup.h"

namespace RIDAVIZ {
namespace Client {
namespace BatchSignals {

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t stopRequested = 0;

void askToStop(int signalNumber) {
  if (stopRequested == 0) {
    stopRequested = signalNumber;
    // The next one ends the run at once, with the run's own cleanup.
    InterruptCleanup::install();
  }
}

}  // namespace

void install() {
  InterruptCleanup::install();
  for (int signalNumber : kStopSignals) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = askToStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of an answer returns, and sees the stop.
    sigaction(signalNumber, &action, nullptr);
  }
  Platform::endInputOnInterrupt(stopFlag(), stopSignals());
}

int stopSignal() { return stopRequested; }

bool abortAsked() { return stopRequested == SIGTERM || stopRequested == SIGHUP; }

const volatile sig_atomic_t* stopFlag() { return &stopRequested; }

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kStopSignals) sigaddset(&set, signalNumber);
  return set;
}

void endByStopSignal() {
  int signalNumber = stopRequested;
  signal(signalNumber, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signalNumber);
  std::abort();
}

void endIfStopped() {
  if (stopRequested != 0) endByStopSignal();
}

}  // namespace BatchSignals
}  // namespace Client
}  // namespace RIDAVIZ
