// Takes the README's pictures of the real dialog. Run under an X server (scripts/screenshots.sh
// starts Xvfb); the language follows the locale as the loader's does, the scale QT_SCALE_FACTOR.
//   dialog_screenshots download IDLE.png DONE.png IMAGE PTY   idle, then after one download
//   dialog_screenshots shift OUT.png IMAGE PTY...             one download into each simulated
//                                                             chip in turn: the shift's counters
//   dialog_screenshots job OUT.png JOB                        a production job opened
// Each PTY is a simulated chip's pseudo-terminal (ov58xx-bootsim answers one download).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/qt_event_host.h"
#include "serial/port_link.h"
#include "ui/controls.h"
#include "window/loader_dialog.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: dialog_screenshots download IDLE.png DONE.png IMAGE PTY\n"
                 "       dialog_screenshots shift OUT.png IMAGE PTY...\n"
                 "       dialog_screenshots job OUT.png JOB\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string mode = argv[1];
    if ((mode == "download" && argc != 6) || (mode == "shift" && argc < 5) ||
        (mode == "job" && argc != 4) || (mode != "download" && mode != "shift" && mode != "job"))
        return Usage();
    QApplication app(argc, argv);
    ov::QtEventHost host;
    ov::SerialLinkFactory links;
    ov::LoaderDialog dialog(host, links);
    // The pictures are silent.
    dialog.playSignal = [](ov::EndSignal) {};
    dialog.show();
    int status = 1;
    auto settle = [&app] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300) app.processEvents();
    };
    auto save = [&](const char* path) {
        settle();
        return dialog.grab().save(path);
    };
    // One download per pseudo-terminal, one after the other; then `done`.
    std::vector<std::string> ports;
    std::function<void()> done;
    std::size_t next = 0;
    std::function<void()> runNext = [&] {
        if (next == ports.size()) return done();
        auto& controls = dialog.Widgets();
        controls.SetItems(ov::ctl::kPortCombo, {"USB", ports[next++]});
        controls.Select(ov::ctl::kPortCombo, 1);
        dialog.Core().PressDownload();
        auto* poll = new QTimer(&dialog);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (dialog.Core().Running()) return;
            poll->stop();
            poll->deleteLater();
            runNext();
        });
        poll->start(50);
    };
    QTimer::singleShot(200, [&] {
        settle();
        if (mode == "job") {
            dialog.OpenJobFile(argv[3]);
            status = dialog.Job() != nullptr && save(argv[2]) ? 0 : 1;
            return app.exit(status);
        }
        if (mode == "download") {
            if (!save(argv[2])) return app.exit(1);
            dialog.Core().ChooseDownloadImage(argv[4]);
            ports = {argv[5]};
            done = [&] {
                status = save(argv[3]) ? 0 : 1;
                app.exit(status);
            };
        } else {
            dialog.Core().ChooseDownloadImage(argv[3]);
            for (int i = 4; i < argc; ++i) ports.push_back(argv[i]);
            done = [&] {
                status = save(argv[2]) ? 0 : 1;
                app.exit(status);
            };
        }
        runNext();
    });
    QTimer::singleShot(120000, [&] { app.exit(1); });
    app.exec();
    return status;
}
