/*
 * Sounds a run's end on the system bell: nothing for None, one beep for any other signal, and for
 * Failure a series of kFailureBeeps beeps spaced kBeepGapMs apart.
 */
#include "window/end_signal.h"

#include <QApplication>
#include <QTimer>

namespace ov {

void PlayEndSignal(EndSignal signal) {
    if (signal == EndSignal::None) return;
    QApplication::beep();
    if (signal != EndSignal::Failure) return;
    // The first beep has already sounded, so the count starts at 1. QTimer::singleShot queues the
    // later beeps on the event loop, so the call returns at once.
    for (int i = 1; i < kFailureBeeps; ++i)
        QTimer::singleShot(i * kBeepGapMs, qApp, [] { QApplication::beep(); });
}

}  // namespace ov
