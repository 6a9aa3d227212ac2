/*
 * Inspects the host for what could keep a flashing station from using the chip's serial port and
 * gathers the findings in a StationCheck. CheckStation first walks the process tree under
 * roots.proc and records the target of every open descriptor. It then lists the serial ports and
 * tags each with its USB identity, its read-write access and the other processes whose descriptors
 * point at it. Last it reads the udev rules files, looking for kRuleName and for rule lines that
 * keep ModemManager or brltty off the given vendor and product IDs. Each shortfall is appended to
 * problems as one sentence, so Ready means no sentence was added. CheckText and CheckJson only
 * render an already built StationCheck.
 */
#include "station_check.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "log/json.h"
#include "station/gang_event.h"

namespace ov::gang {

namespace {

// Only the bare file name is compared, so a file of this name in any rules folder counts as
// installed.
constexpr const char* kRuleName = "60-ov58xx.rules";

// Names in a folder, sorted as text, leaving out every name starting with '.', which drops "." and
// "..". A folder that cannot be opened gives an empty list, so a missing /proc or rules folder
// just contributes nothing. Sorting is by text, not number: "10" comes before "9".
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened inserts no characters, so the result is an empty string rather than
// an error. A process's comm then reads as an empty name, and a rules file adds nothing.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only trailing newlines and spaces are dropped. A comm file reads as "brltty\n", and exact name
// comparisons in CheckStation need it as "brltty".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Only non-empty, all-digit entries of /proc are processes. Entries such as "self" or "sys" fail
// here.
bool IsPid(const std::string& name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The rules files of every rules folder, later folders shadowed by earlier ones of the same name.
std::vector<std::string> RuleFiles(const StationRoots& roots) {
    // names keeps the bare file names already taken, so the first folder in roots.udevRules wins.
    // Example: "60-x.rules" in both /etc/udev/rules.d and /lib/udev/rules.d yields only the /etc
    // path.
    std::vector<std::string> files, names;
    for (const std::string& dir : roots.udevRules)
        for (const std::string& name : Entries(dir)) {
            // The suffix is compared on the last 6 characters, and the length check requires at
            // least one character before it.
            if (name.size() < 7 || name.substr(name.size() - 6) != ".rules") continue;
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            names.push_back(name);
            files.push_back(dir + "/" + name);
        }
    return files;
}

// Whether a rule line names both IDs and does what `needle` says.
bool RuleLineFor(const std::string& rules, std::uint16_t vid, std::uint16_t pid,
                 const std::string& needle) {
    // The IDs are searched as quoted tokens, as they appear in ATTRS{idVendor}=="...". This keeps
    // a bare four-digit run inside some longer text from matching.
    std::string vendor = "\"";
    vendor += Hex4(vid);
    vendor += '"';
    std::string product = "\"";
    product += Hex4(pid);
    product += '"';
    std::istringstream lines(rules);
    std::string line;
    // Each line is tested alone: both IDs and the needle must appear on the same line. Only a '#'
    // in the first column marks a comment; an indented '#' line is still tested.
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.find(vendor) != std::string::npos && line.find(product) != std::string::npos &&
            line.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// Builds the whole StationCheck in three passes: processes and their descriptors, then ports, then
// udev rules and services. Only the port pass needs the descriptor list, so the process walk must
// come first.
StationCheck CheckStation(const StationRoots& roots, std::uint16_t vid, std::uint16_t pid) {
    StationCheck check;
    // Who holds what: every process's open descriptors.
    std::vector<std::pair<ProcessRef, std::string>> open;
    std::vector<ProcessRef> processes;
    // A process that exits between the listing and the reads yields an empty name and no
    // descriptors. It is kept in processes anyway.
    for (const std::string& entry : Entries(roots.proc)) {
        if (!IsPid(entry)) continue;
        const ProcessRef process{std::stoi(entry),
                                 Trimmed(ReadAll(roots.proc + "/" + entry + "/comm"))};
        processes.push_back(process);
        const std::string fdDir = roots.proc + "/" + entry + "/fd";
        for (const std::string& fd : Entries(fdDir)) {
            char target[4096];
            // readlink does not terminate the text, so exactly n bytes are used. A link that
            // cannot be read (n of -1) is skipped, and its holder goes unlisted.
            const ssize_t n = ::readlink((fdDir + "/" + fd).c_str(), target, sizeof(target) - 1);
            if (n > 0) open.push_back({process, std::string(target, static_cast<std::size_t>(n))});
        }
    }
    for (const std::string& path : ListSerialPorts(roots.ports)) {
        PortCheck port;
        port.path = path;
        if (const auto id = UsbIdentityOf(path, roots.ports)) {
            port.usb = true;
            port.vid = id->vid;
            port.pid = id->pid;
            port.serial = id->serial;
            port.slot = UsbSlot(path, roots.ports);
            // A port is the chip only when both the vendor ID and the product ID match the ones
            // asked for.
            port.chip = id->vid == vid && id->pid == pid;
        }
        // A supplied canReadWrite replaces access(), so tests can answer as another user would.
        port.readWrite = roots.canReadWrite ? roots.canReadWrite(path)
                                            : ::access(path.c_str(), R_OK | W_OK) == 0;
        for (const auto& [process, target] : open)
            if (target == path && process.pid != ::getpid()) port.heldBy.push_back(process);
        // Lack of read-write access is a problem only on the chip's port; a holder on any port is
        // a problem.
        if (port.chip && !port.readWrite)
            check.problems.push_back(path + ": this user cannot open it for reading and writing");
        for (const ProcessRef& holder : port.heldBy)
            check.problems.push_back(path + ": held by " + holder.name + " (pid " +
                                     std::to_string(holder.pid) + ")");
        check.ports.push_back(port);
    }
    std::string allRules;
    for (const std::string& file : RuleFiles(roots)) {
        // RuleFiles already removes duplicate names, so at most one file can match here.
        if (file.substr(file.rfind('/') + 1) == kRuleName && check.rulePath.empty())
            check.rulePath = file;
        // A newline is appended after each file, so a file without a final newline cannot join its
        // last line to the next file's first.
        allRules += ReadAll(file) + "\n";
    }
    if (check.rulePath.empty())
        check.problems.push_back(std::string("the udev rule ") + kRuleName + " is not installed");
    // Names must match exactly. Each running process of either name gets its own ServiceCheck and,
    // if not kept off, its own problem.
    for (const ProcessRef& process : processes) {
        if (process.name != "ModemManager" && process.name != "brltty") continue;
        ServiceCheck service{process.name, process.pid, false};
        // ModemManager honours ID_MM_DEVICE_IGNORE; brltty claims only the IDs its own rules name.
        service.keptOff = process.name == "ModemManager"
                              ? RuleLineFor(allRules, vid, pid, "ID_MM_DEVICE_IGNORE")
                              : !RuleLineFor(allRules, vid, pid, "brltty");
        // Example: brltty running while some rule line holds both quoted IDs and "brltty" gives
        // keptOff false and one problem sentence.
        if (!service.keptOff)
            check.problems.push_back(process.name + " is running and no udev rule keeps it off " +
                                     Hex4(vid) + ":" + Hex4(pid) +
                                     ": it may open the chip's port as it arrives");
        check.services.push_back(service);
    }
    return check;
}

// Renders ports, then services, then the rule, and ends with either the ready line or the problems
// as a list. vid and pid are passed again because StationCheck does not store the IDs it was
// checked against.
std::string CheckText(const StationCheck& check, std::uint16_t vid, std::uint16_t pid) {
    std::string text = "Serial ports:\n";
    if (check.ports.empty()) text += "  none\n";
    for (const PortCheck& p : check.ports) {
        text += "  " + p.path;
        if (p.usb) {
            text += "  " + Hex4(p.vid) + ":" + Hex4(p.pid);
            if (!p.serial.empty()) text += "  serial " + p.serial;
            if (!p.slot.empty()) text += "  " + p.slot;
            if (p.chip) text += "  (the chip)";
        }
        text += p.readWrite ? "  read-write" : "  no read-write access";
        if (p.heldBy.empty()) text += "  free";
        for (const ProcessRef& h : p.heldBy)
            text += "  held by " + h.name + " (pid " + std::to_string(h.pid) + ")";
        text += "\n";
    }
    for (const ServiceCheck& s : check.services)
        text += "Service " + s.name + " (pid " + std::to_string(s.pid) + ") is running; " +
                (s.keptOff ? "a udev rule keeps it off " : "nothing keeps it off ") + Hex4(vid) +
                ":" + Hex4(pid) + "\n";
    text += "udev rule: " +
            (check.rulePath.empty() ? std::string("not installed")
                                    : "installed (" + check.rulePath + ")") +
            "\n";
    if (check.Ready()) return text + "The station is ready.\n";
    text += "The station is not ready:\n";
    for (const std::string& problem : check.problems) text += "  - " + problem + "\n";
    return text;
}

// vid, pid, serial and slot are written only for USB ports. chip, read_write and held_by are
// written for every port, with held_by an empty array when nothing holds it. "ready" is derived
// from problems, exactly as in CheckText.
std::string CheckJson(const StationCheck& check) {
    Json ports = Json::array(), services = Json::array();
    for (const PortCheck& p : check.ports) {
        Json port;
        port["port"] = p.path;
        port["usb"] = p.usb;
        if (p.usb) {
            port["vid"] = Hex4(p.vid);
            port["pid"] = Hex4(p.pid);
            port["serial"] = p.serial;
            port["slot"] = p.slot;
        }
        port["chip"] = p.chip;
        port["read_write"] = p.readWrite;
        port["held_by"] = Json::array();
        for (const ProcessRef& h : p.heldBy)
            port["held_by"].push_back({{"pid", h.pid}, {"name", h.name}});
        ports.push_back(std::move(port));
    }
    for (const ServiceCheck& s : check.services)
        services.push_back({{"name", s.name}, {"pid", s.pid}, {"kept_off", s.keptOff}});
    Json j;
    j["schema"] = kSchema;
    j["ready"] = check.Ready();
    j["ports"] = std::move(ports);
    j["services"] = std::move(services);
    j["udev_rule"] = TextOrNull(check.rulePath);
    j["problems"] = check.problems;
    return DumpJson(j);
}

}  // namespace ov::gang
