// SIGINT, SIGTERM and SIGHUP as a request to stop: blocked in the calling thread and in every
// thread started after it, and taken by wait(). Make one before starting any thread. SIGPIPE is
// ignored from then on: a closed log pipe or client fails a write, it never ends the process.
#pragma once

#include <signal.h>

namespace vandrel {

class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        signal(SIGPIPE, SIG_IGN);
    }

    // Returns the signal that arrived.
    int wait() const {
        int signal = 0;
        while (sigwait(&signals_, &signal) != 0) {
        }
        return signal;
    }

  private:
    sigset_t signals_;
};

}  // namespace vandrel
