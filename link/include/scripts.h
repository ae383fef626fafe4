// SPDX-License-Identifier: MIT
#pragma once

#include "busframe.h"
#include "phoneline.h"

#include <array>
#include <span>
#include <string_view>

// Where a script shows how far it has come: the main window's progress bar.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    virtual void setProgress(int percent) = 0; // 0 to 100

protected:
    ProgressSink() = default;
    ProgressSink(const ProgressSink&) = default;
    ProgressSink& operator=(const ProgressSink&) = default;
};

// One step of an activation script.
struct Step {
    enum class Kind { Wait, Show, Hide, Progress, Settings, Open, Close, Send };
    Kind kind;
    int percent = 0;                 // Progress
    std::string_view settings = {};  // Settings
    const BusFrame* frame = nullptr; // Send
};

namespace step {
inline constexpr Step Wait{Step::Kind::Wait};
inline constexpr Step Show{Step::Kind::Show};
inline constexpr Step Hide{Step::Kind::Hide};
inline constexpr Step Open{Step::Kind::Open};
inline constexpr Step Close{Step::Kind::Close};
constexpr Step progress(int percent) {
    return {Step::Kind::Progress, percent};
}
constexpr Step settings(std::string_view text) {
    return {Step::Kind::Settings, 0, text};
}
constexpr Step send(const BusFrame& frame) {
    return {Step::Kind::Send, 0, {}, &frame};
}
} // namespace step

using Script = std::span<const Step>;

// The line settings the phone's bus runs at, set by the enable script and kept afterwards.
inline constexpr std::string_view BusSettings = "9600,o,8,1";

// Switches the NetMonitor display on: four frames, each in its own open ... close bracket.
inline constexpr std::array<Step, 20> EnableScript{
    step::Wait,
    step::Show,
    step::settings(BusSettings),
    step::progress(20),
    step::Open,
    step::send(OpeningFrame),
    step::Close,
    step::Open,
    step::progress(40),
    step::send(OpeningFrame),
    step::Close,
    step::Open,
    step::progress(70),
    step::send(MonitorOnFrame),
    step::Close,
    step::Open,
    step::send(MonitorOnFrame),
    step::progress(100),
    step::Close,
    step::Hide,
};

// Switches it off: six frames, at whatever settings the port holds.
inline constexpr std::array<Step, 26> DisableScript{
    step::Wait,
    step::Show,
    step::Open,
    step::progress(20),
    step::send(OpeningFrame),
    step::Close,
    step::Open,
    step::progress(40),
    step::send(OpeningFrame),
    step::Close,
    step::Open,
    step::progress(60),
    step::send(AckFrame4),
    step::Close,
    step::Open,
    step::progress(80),
    step::send(MonitorOffFrame),
    step::Close,
    step::Open,
    step::send(MonitorOffFrame),
    step::progress(100),
    step::Close,
    step::Open,
    step::send(AckFrame5),
    step::Hide,
    step::Close,
};

enum class RunResult { Completed, Cancelled };

// Carries out the steps in order with no pause between them. A port failure is thrown as
// PortError with the port closed; a wait abandoned because the program is quitting ends the
// run with Cancelled.
RunResult runScript(Script script, PhoneLine& port, ProgressSink& progress, const YieldHook& yield);
