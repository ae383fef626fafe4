// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

// For tests: a call that would block (a FIFO opened for reading, say) kills the test instead of
// hanging it. SIGALRM's default action ends the process, and CTest reports the failure.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds) { ::alarm(seconds); }
    ~HangGuard() { ::alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};
