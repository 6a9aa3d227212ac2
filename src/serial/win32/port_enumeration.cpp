/*
 * Lists the machine's COM ports and ties them to their USB devices. ListSerialPorts reads the
 * registry's serial device map. The other entry points go through PortDevices, which walks each
 * present device of the setup API's ports class and gathers its port name, hardware ID, instance
 * ID and location. PortDeviceNamed picks one of those devices by COM name. From it, the USB
 * lookups parse vendor and product IDs out of the hardware ID, the serial number out of the
 * instance ID, and a slot name out of the location. Port lists come back ordered by port number.
 */
#include <windows.h>
// After windows.h: the device-setup headers need its types.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "common/ascii.h"
#include "common/win32/wide.h"
#include "serial/port_discovery.h"
#include "serial/serial_link.h"

namespace ov {

namespace {

// "COM3" before "COM12": ports are ordered by number, as operators count them.
void SortByNumber(std::vector<std::string>& ports) {
    // A name for which PortNumberFromName throws counts as 0, so one odd name cannot stop the
    // whole sort.
    auto number = [](const std::string& name) {
        try {
            return PortNumberFromName(name);
        } catch (...) {
            return 0;
        }
    };
    // Stable, so ports with the same number keep their order. By text, {"COM12", "COM3"} would
    // stay as it is; by number, 12 > 3 puts COM3 first.
    std::stable_sort(ports.begin(), ports.end(), [&](const std::string& a, const std::string& b) {
        return number(a) < number(b);
    });
}

std::wstring RegistryString(HKEY key, const wchar_t* name) {
    wchar_t value[256];
    // The size passed leaves one wide character free. The string can then be ended by hand even
    // when the value fills the rest. A value too long for the buffer fails the query and yields an
    // empty string.
    DWORD size = sizeof(value) - sizeof(wchar_t), type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    // Registry strings need not end in a null character; size is in bytes, so it is halved to find
    // the index.
    value[size / sizeof(wchar_t)] = L'\0';
    return value;
}

// A serial device of the ports class, as the device manager shows it.
struct PortDevice {
    std::string comName;     // "COM7"
    std::string hardwareId;  // "USB\VID_1209&PID_5841&REV_0100", upper case
    std::string instanceId;  // "USB\VID_1209&PID_5841\0123456789"
    std::string location;    // "Port_#0004.Hub_#0001"
};

// Any failure, including a value that does not fit, yields an empty string.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[1024] = {};
    // The buffer starts zeroed, and the size given keeps its last two characters free. A
    // multi-string property that fills the rest therefore still ends with two nulls.
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                             reinterpret_cast<BYTE*>(buffer),
                                             sizeof(buffer) - 2 * sizeof(wchar_t), nullptr))
        return {};
    return win32::Utf8(buffer);  // the first string of a list is the most specific ID
}

std::vector<PortDevice> PortDevices() {
    std::vector<PortDevice> devices;
    // Only devices present now are listed, not every port ever installed.
    const HDEVINFO set =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    // The index loop ends when SetupDiEnumDeviceInfo finds no device at i.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        PortDevice port;
        // A device whose key cannot be opened keeps an empty comName and is skipped by the prefix
        // test below.
        if (const HKEY key =
                ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            key != INVALID_HANDLE_VALUE) {
            port.comName = win32::Utf8(RegistryString(key, L"PortName"));
            ::RegCloseKey(key);
        }
        if (port.comName.rfind("COM", 0) != 0) continue;  // a printer port (LPT1)
        // Upper case lets the "VID_" and "PID_" searches match whatever case the driver reported.
        port.hardwareId = AsciiUpper(DeviceProperty(set, device, SPDRP_HARDWAREID));
        wchar_t instance[512] = {};
        // 511 keeps the last character of the zeroed buffer as the terminator; on failure
        // instanceId stays empty.
        if (::SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr))
            port.instanceId = win32::Utf8(instance);
        port.location = DeviceProperty(set, device, SPDRP_LOCATION_INFORMATION);
        devices.push_back(std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
}

std::optional<PortDevice> PortDeviceNamed(const std::string& name) {
    // "\\.\COM12" and "COM12" find the same device; names compare without regard to case. Each
    // call enumerates every device again.
    const std::string wanted = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    for (PortDevice& device : PortDevices())
        if (EqualsNoCase(device.comName, wanted)) return std::move(device);
    return std::nullopt;
}

// The hexadecimal digits after `tag` ("VID_") in a hardware ID; none when absent.
std::optional<std::uint16_t> IdAfter(const std::string& id, const char* tag) {
    // Only the first occurrence of the tag is read.
    const auto at = id.find(tag);
    if (at == std::string::npos) return std::nullopt;
    unsigned value = 0;
    // Reads at most four hex digits right after the tag; the fixed offset of 4 fits the
    // four-character tags both callers pass. For "USB\VID_ABCD&PID_0001", "VID_" gives 0xABCD and
    // "PID_" gives 0x0001.
    if (std::sscanf(id.c_str() + at + 4, "%4x", &value) != 1) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// Each value of the SERIALCOMM key holds one port name. Enumeration ends at the first index that
// does not succeed. Non-string, empty and repeated names are left out.
std::vector<std::string> ListSerialPorts(const PortBackend&) {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256], value[256];
        // nameSize counts characters and valueSize counts bytes; one character is held back to end
        // the value.
        DWORD nameSize = 256, valueSize = sizeof(value) - sizeof(wchar_t), type = 0;
        if (::RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value),
                            &valueSize) != ERROR_SUCCESS)
            break;
        if (type != REG_SZ) continue;
        value[valueSize / sizeof(wchar_t)] = L'\0';
        const std::string port = win32::Utf8(value);
        if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    ::RegCloseKey(key);
    SortByNumber(ports);
    return ports;
}

std::optional<std::string> UnlistedPortPath(const std::string&) {
    // Every COM port is in the system's list; there is no device path to add by hand.
    return std::nullopt;
}

std::vector<std::string> UsbSerialPorts(std::uint16_t vid, std::uint16_t pid, const PortBackend&) {
    std::vector<std::string> ports;
    for (const PortDevice& device : PortDevices()) {
        // A hardware ID without one of the tags gives an empty optional, which never equals a
        // number, so such devices are not listed.
        if (IdAfter(device.hardwareId, "VID_") == vid && IdAfter(device.hardwareId, "PID_") == pid)
            ports.push_back(device.comName);
    }
    SortByNumber(ports);
    return ports;
}

std::optional<UsbIdentity> UsbIdentityOf(const std::string& devicePath, const PortBackend&) {
    const auto device = PortDeviceNamed(devicePath);
    if (!device) return std::nullopt;
    const auto vid = IdAfter(device->hardwareId, "VID_");
    const auto pid = IdAfter(device->hardwareId, "PID_");
    // A device lacking either ID is not treated as a USB device.
    if (!vid || !pid) return std::nullopt;
    // "USB\VID_1209&PID_5841\0123456789": the last part is the device's serial number, unless
    // Windows made one up (it holds an '&' then).
    const auto slash = device->instanceId.rfind('\\');
    // An instance ID without a backslash gives an empty serial.
    std::string serial = slash == std::string::npos ? "" : device->instanceId.substr(slash + 1);
    if (serial.find('&') != std::string::npos) serial.clear();
    return UsbIdentity{*vid, *pid, serial};
}

std::string UsbSlot(const std::string& devicePath, const PortBackend&) {
    const auto device = PortDeviceNamed(devicePath);
    // A device with no location gives an empty slot. "Port_#0004.Hub_#0001" becomes
    // "usb-Port_#0004.Hub_#0001".
    if (!device || device->location.empty()) return {};
    return "usb-" + device->location;
}

}  // namespace ov
