// The one QApplication of a window test process, on Qt's offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

namespace ov::test {

// Made by the first suite that needs it, whichever that is, and destroyed when the tests are
// over, before the process's exit, as a program's own QApplication goes at the end of main:
// what Qt and its font libraries hold is given back before the leak check, and nothing of Qt's
// is left to be destroyed after Qt's own statics.
class ApplicationEnvironment : public ::testing::Environment {
  public:
    static void Ensure() {
        static int argc = 1;
        static char name[] = "window_tests";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() != nullptr) return;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    static inline QApplication* app_ = nullptr;
};

inline ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

inline void EnsureApplication() { ApplicationEnvironment::Ensure(); }

}  // namespace ov::test
