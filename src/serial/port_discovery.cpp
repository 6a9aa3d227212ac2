/*
 * Builds and searches the port combo box's list: "USB" first, then whatever ListSerialPorts
 * reports. FindPort, StoredPortChoice and SelectPortByName each build a fresh list from the
 * backend, then fall back to UnlistedPortPath for tty paths the list lacks. The combo box is
 * reached only through SetItems, Select, SelectExact and Items on ctl::kPortCombo.
 */
#include "serial/port_discovery.h"

#include <cstdlib>

#include "common/ascii.h"
#include "serial/serial_link.h"

namespace ov {

std::vector<std::string> PortListItems(const PortBackend& backend) {
    std::vector<std::string> items = {"USB"};
    for (const std::string& port : ListSerialPorts(backend)) items.push_back(port);
    return items;
}

void FillPortList(Controls& controls, const PortBackend& backend) {
    const std::vector<std::string> items = PortListItems(backend);
    controls.SetItems(ctl::kPortCombo, items);
    // One item means no serial port was found, so "USB" is preselected.
    if (items.size() == 1) controls.Select(ctl::kPortCombo, 0);
}

bool PortNamesEqual(const std::string& item, const std::string& wanted) {
    if (IsDevicePathName(wanted)) return item == DevicePathOf(wanted);
    std::string name = AsciiLower(wanted);
    // "3" has no "com", so it becomes "com3" and matches "COM3". "Com3" is already lower-cased to
    // "com3". Device paths are compared exactly, with case.
    if (name.find("com") == std::string::npos) name = "com" + name;
    return EqualsNoCase(name, item);
}

std::optional<std::string> FindPort(const std::string& name, const PortBackend& backend) {
    for (const std::string& item : PortListItems(backend))
        if (PortNamesEqual(item, name)) return item;
    return UnlistedPortPath(name);
}

std::string StoredPortChoice(const std::string& stored, const PortBackend& backend) {
    const std::vector<std::string> items = PortListItems(backend);
    if (!stored.empty()) {
        for (const std::string& item : items)
            if (EqualsNoCase(item, stored)) return item;
        // This check ignores case but does not add "com", so a stored "3" does not choose COM3.
        if (auto device = UnlistedPortPath(stored)) return *device;
    }
    return items.size() == 1 ? items.front() : "";
}

bool SelectPortByName(Controls& controls, const std::string& name, const PortBackend& backend) {
    FillPortList(controls, backend);
    // FindPort reads the backend again, so the filled list and the searched list are built
    // separately.
    const auto port = FindPort(name, backend);
    if (!port) return false;
    // SelectExact fails for an unlisted tty path, which is then appended. The append's result is
    // ignored, and true is still returned.
    if (!controls.SelectExact(ctl::kPortCombo, *port)) AddDevicePathToPortList(controls, *port);
    return true;
}

bool AddDevicePathToPortList(Controls& controls, const std::string& name) {
    const auto device = UnlistedPortPath(name);
    if (!device) return false;
    // Appends to the current items instead of rebuilding, so earlier additions stay, and the new
    // last index is selected.
    auto items = controls.Items(ctl::kPortCombo);
    items.push_back(*device);
    controls.SetItems(ctl::kPortCombo, items);
    controls.Select(ctl::kPortCombo, static_cast<int>(items.size() - 1));
    return true;
}

std::optional<std::string> FirstUsbSerialPort(std::uint16_t vid, std::uint16_t pid,
                                              const PortBackend& backend) {
    const std::vector<std::string> ports = UsbSerialPorts(vid, pid, backend);
    if (ports.empty()) return std::nullopt;
    return ports.front();
}

std::uint16_t UsbIdOrDefault(const std::string& text, std::uint16_t fallback) {
    if (text.empty()) return fallback;
    char* end = nullptr;
    // Base 16: "1209" gives 0x1209. "12G" stops at 'G' and "10000" exceeds 0xFFFF, so both return
    // the fallback.
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    return (*end == '\0' && value <= 0xFFFF) ? static_cast<std::uint16_t>(value) : fallback;
}

}  // namespace ov
