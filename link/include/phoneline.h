// SPDX-License-Identifier: MIT
#pragma once

#include "busframe.h"
#include "linesettings.h"

#include <functional>

// Lets pending events of the program run, then returns.
using YieldHook = std::function<void()>;

enum class WaitResult {
    PhoneAnswered, // at least one byte arrived
    Cancelled,     // the program is quitting; the port is closed
};

// What an activation script needs of the port. Every failure is thrown as a PortError.
class PhoneLine {
public:
    virtual ~PhoneLine() = default;
    virtual void setLineSettings(const LineSettings& settings) = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void write(const BusFrame& frame) = 0;
    // Opens the port, lets events run until the phone sends anything, closes the port.
    virtual WaitResult waitForPhone(const YieldHook& yield) = 0;

protected:
    PhoneLine() = default;
    PhoneLine(const PhoneLine&) = default;
    PhoneLine& operator=(const PhoneLine&) = default;
};
