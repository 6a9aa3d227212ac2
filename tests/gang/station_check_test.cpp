/*
 * Builds a fake station under one temporary directory and checks what CheckStation reports about
 * it for the IDs 0x1209/0x5841. The helpers write sysfs device trees, /dev nodes, /proc entries
 * and a udev rule, and a swapped-in access test decides readability. The single test makes one
 * ready station, then changes one thing at a time and checks again: a process holding the port, a
 * locked port, ModemManager with and then without the rule. Each change is undone before the next
 * step, so every check sees just one problem.
 */
#include "station_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_files.h"

namespace ov::gang {

using namespace ov::station;
namespace {

// A fake station: sysfs, /dev, /proc and udev rule folders under one temporary directory.
class StationCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        roots.ports.sysRoot = dir.File("sys");
        roots.ports.devRoot = dir.File("dev");
        roots.proc = dir.File("proc");
        roots.udevRules = {dir.File("etc-rules"), dir.File("lib-rules")};
        // Answers false only for the path held in noAccess, so a test locks one port by setting
        // that field and unlocks it by clearing it.
        roots.canReadWrite = [this](const std::string& path) { return path != noAccess; };
        Run("mkdir -p '" + dir.File("sys/class/tty") + "' '" + dir.File("dev") + "' '" +
            dir.File("proc") + "' '" + dir.File("etc-rules") + "' '" + dir.File("lib-rules") + "'");
    }
    void Run(const std::string& command) { ASSERT_EQ(test::RunCommand(command), 0) << command; }
    // A USB serial device at bus 1, port `port`, with its IDs and serial number.
    void Device(const std::string& tty, const std::string& port, const char* vid, const char* pid,
                const char* serial) {
        // For port "4" this gives usb1/1-4 with interface 1-4:1.0, which the check is expected to
        // report as slot "usb-1.4:1.0".
        const std::string usb = dir.File("sys/devices/usb1/1-" + port);
        const std::string iface = usb + "/1-" + port + ":1.0";
        // The tty's device link points at the interface, while the IDs and serial sit one level up
        // on the USB device.
        Run("mkdir -p '" + iface + "/tty/" + tty + "' '" + dir.File("sys/class/tty/" + tty) +
            "' && ln -s '" + iface + "' '" + dir.File("sys/class/tty/" + tty + "/device") + "'");
        test::WriteFile(usb + "/idVendor", std::string(vid) + "\n");
        test::WriteFile(usb + "/idProduct", std::string(pid) + "\n");
        test::WriteFile(usb + "/serial", std::string(serial) + "\n");
        // An empty file stands as the device node the check lists as the port's path.
        test::WriteFile(dir.File("dev/" + tty), "");
    }
    // A process with a name, holding a file open.
    void Process(int pid, const std::string& name, const std::string& holds = "") {
        const std::string p = dir.File("proc/" + std::to_string(pid));
        Run("mkdir -p '" + p + "/fd'");
        test::WriteFile(p + "/comm", name + "\n");
        // A link under fd pointing at the held file is what the check must find to name the
        // process and its pid.
        if (!holds.empty()) Run("ln -s '" + holds + "' '" + p + "/fd/3'");
    }
    void Rule() {
        // The rule matches the same vendor and product the checks pass, so its presence marks
        // ModemManager as kept off.
        test::WriteFile(dir.File("lib-rules/60-ov58xx.rules"),
                        "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1209\", "
                        "ATTRS{idProduct}==\"5841\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
    }

    test::TempDir dir;
    StationRoots roots;
    std::string noAccess;
};

TEST_F(StationCheckTest, ReadyOnlyWithTheRuleFreePortsAndNoGrabbingService) {
    Device("ttyACM0", "4", "1209", "5841", "CHIP01");
    Device("ttyUSB0", "2", "0403", "6001", "FT1");
    Process(100, "bash");
    Rule();
    StationCheck ready = CheckStation(roots, 0x1209, 0x5841);
    EXPECT_TRUE(ready.Ready()) << CheckText(ready, 0x1209, 0x5841);
    ASSERT_EQ(ready.ports.size(), 2u);
    EXPECT_EQ(ready.ports[0].path, dir.File("dev/ttyACM0"));
    // ttyACM0's IDs match the ones asked for; ttyUSB0's do not, so it is listed but not taken as a
    // chip.
    EXPECT_TRUE(ready.ports[0].chip);
    EXPECT_EQ(ready.ports[0].serial, "CHIP01");
    EXPECT_EQ(ready.ports[0].slot, "usb-1.4:1.0");
    EXPECT_FALSE(ready.ports[1].chip);
    EXPECT_EQ(ready.rulePath, dir.File("lib-rules/60-ov58xx.rules"));
    EXPECT_NE(CheckText(ready, 0x1209, 0x5841).find("The station is ready."), std::string::npos);
    EXPECT_NE(CheckJson(ready).find("\"ready\":true"), std::string::npos);

    // Another program holds the chip's port: named, with its pid.
    Process(4242, "minicom", dir.File("dev/ttyACM0"));
    StationCheck held = CheckStation(roots, 0x1209, 0x5841);
    EXPECT_FALSE(held.Ready());
    ASSERT_EQ(held.ports[0].heldBy.size(), 1u);
    EXPECT_EQ(held.ports[0].heldBy[0].name, "minicom");
    EXPECT_EQ(held.ports[0].heldBy[0].pid, 4242);
    EXPECT_NE(CheckText(held, 0x1209, 0x5841).find("held by minicom (pid 4242)"),
              std::string::npos);
    EXPECT_NE(CheckJson(held).find("\"held_by\":[{\"pid\":4242,\"name\":\"minicom\"}]"),
              std::string::npos);
    // Removing the process ends the hold, so the checks that follow fail for their own reason
    // only.
    Run("rm -rf '" + dir.File("proc/4242") + "'");

    // This user may not open the chip's port.
    noAccess = dir.File("dev/ttyACM0");
    StationCheck locked = CheckStation(roots, 0x1209, 0x5841);
    EXPECT_FALSE(locked.Ready());
    EXPECT_FALSE(locked.ports[0].readWrite);
    EXPECT_EQ(locked.problems,
              std::vector<std::string>{dir.File("dev/ttyACM0") +
                                       ": this user cannot open it for reading and writing"});
    // Cleared before the next check so the port is accessible again.
    noAccess.clear();

    // ModemManager runs: kept off by the rule; without the rule, the station is not ready.
    Process(77, "ModemManager");
    StationCheck keptOff = CheckStation(roots, 0x1209, 0x5841);
    EXPECT_TRUE(keptOff.Ready()) << CheckText(keptOff, 0x1209, 0x5841);
    ASSERT_EQ(keptOff.services.size(), 1u);
    EXPECT_TRUE(keptOff.services[0].keptOff);
    ::unlink(dir.File("lib-rules/60-ov58xx.rules").c_str());
    // Without the rule, two problems appear: the missing rule and a ModemManager free to grab the
    // chip.
    StationCheck exposed = CheckStation(roots, 0x1209, 0x5841);
    EXPECT_FALSE(exposed.Ready());
    EXPECT_FALSE(exposed.services[0].keptOff);
    EXPECT_EQ(exposed.problems.size(),
              2u);  // the rule missing, and ModemManager free to grab the chip
    EXPECT_NE(CheckJson(exposed).find("\"udev_rule\":null"), std::string::npos);
}

}  // namespace
}  // namespace ov::gang
