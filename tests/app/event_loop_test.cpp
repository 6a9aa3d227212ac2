// The real event host during a real download: the loader must never hold the event thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/qt_event_host.h"
#include "control/loader_core.h"
#include "e2e/e2e_support.h"
#include "serial/port_link.h"
#include "support/recording_sinks.h"
#include "support/test_files.h"
#include "ui/controls_model.h"

namespace ov {
namespace {

TEST(QtEventHost, TheLoaderNeverHoldsTheEventThreadDuringADownload) {
    test::TempDir dir;
    setenv("OV58XX_LOADER_HOME", dir.Path().c_str(), 1);
    setenv("LC_ALL", "C", 1);
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(160 * 1024, 11));
    // A paced line, as a real chip's: the download takes about two seconds.
    e2e::Simulator sim("--baud 921600", 20);
    ASSERT_FALSE(sim.path.empty());

    int argc = 1;
    char name[] = "event_loop_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtEventHost host;
    ControlsModel controls;
    test::RecordingObserver observer;
    SerialLinkFactory links;
    LoaderCore window(host, controls, observer, links);
    window.Open();

    // A probe on the same loop: every 2 ms it notes how late it came.
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1, longestGap = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) longestGap = std::max(longestGap, now - last);
        last = now;
    });
    probe.start(2);
    // The run starts from inside the loop, as the command line's does.
    QTimer::singleShot(0, [&] {
        window.RunFromCommandLine({"ov58xx-loader", "-f", dir.File("fw.bin"), "-p", sim.path});
    });
    // Nothing may keep the test from ending.
    QTimer::singleShot(30000, [&] { host.Quit(); });
    app.exec();
    probe.stop();

    const std::string verdict = sim.Finish();
    EXPECT_EQ(window.ExitStatus(), 200);
    EXPECT_NE(verdict.find("verdict: OK image verified (163840 bytes"), std::string::npos)
        << verdict;
    EXPECT_GT(clock.elapsed(), 1500);  // the probe watched a whole paced download
    std::printf("longest gap between 2 ms probes: %lld ms\n", static_cast<long long>(longestGap));
    // This catches blocking, not scheduling noise: a shared machine can hold a runnable thread
    // back for tens of milliseconds, while a blocking wait in the loader (a 500 ms pause, a
    // 5 s write poll, a synchronous settings save on a slow disk) lasts far longer. The precise
    // figure is bench/run_window_bench.sh's.
    EXPECT_LE(longestGap, 250) << "the event thread was held for " << longestGap - 2 << " ms";
    unsetenv("OV58XX_LOADER_HOME");
    unsetenv("LC_ALL");
}

}  // namespace
}  // namespace ov
