// SPDX-License-Identifier: MIT
#include "scripts.h"

// Turns each step into one call on the port or the progress sink, front to back. Nothing is undone
// when a run stops early: exceptions from the port pass straight through, and hiding a bar already
// shown is left to the caller.
RunResult runScript(Script script, PhoneLine& port, ProgressSink& progress,
                    const YieldHook& yield) {
    for (const Step& s : script) {
        switch (s.kind) {
        case Step::Kind::Wait:
            if (port.waitForPhone(yield) == WaitResult::Cancelled) {
                return RunResult::Cancelled;
            }
            break;
        case Step::Kind::Show:
            progress.showProgress();
            break;
        case Step::Kind::Hide:
            progress.hideProgress();
            break;
        case Step::Kind::Progress:
            progress.setProgress(s.percent);
            break;
        case Step::Kind::Settings:
            port.setLineSettings({QString::fromLatin1(s.settings.data(),
                                                      static_cast<qsizetype>(s.settings.size()))});
            break;
        case Step::Kind::Open:
            port.open();
            break;
        case Step::Kind::Close:
            port.close();
            break;
        case Step::Kind::Send:
            // A Send step must carry a frame that outlives the run: step::send stores its address,
            // not a copy.
            port.write(*s.frame);
            break;
        }
    }
    return RunResult::Completed;
}
