#include "window/end_signal.h"

#include <QApplication>
#include <QTimer>

namespace ov {

namespace {

constexpr int kFailureBeeps = 3;
constexpr int kBeepGapMs = 180;  // apart enough to be heard as three

}  // namespace

void PlayEndSignal(EndSignal signal) {
    if (signal == EndSignal::None) return;
    QApplication::beep();
    if (signal != EndSignal::Failure) return;
    for (int i = 1; i < kFailureBeeps; ++i)
        QTimer::singleShot(i * kBeepGapMs, qApp, [] { QApplication::beep(); });
}

}  // namespace ov
