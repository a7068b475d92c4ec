// Windows serial ports: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// where every serial driver (UARTs, USB adapters, modems) lists the ports it
// serves by their names ("COM3", "COM10").
#include "platform/serial_ports.hpp"

#include "platform/windows/text.hpp"

#include <cwctype>

namespace varlune::platform {

std::expected<std::vector<std::string>, std::string> enumerate_serial_ports() {
    HKEY key = nullptr;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        return std::vector<std::string>{};  // no serial driver has started: no ports
    }
    if (opened != ERROR_SUCCESS) {
        return std::unexpected(windows::error_text(static_cast<DWORD>(opened)));
    }
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        wchar_t value_name[256];
        DWORD name_length = static_cast<DWORD>(std::size(value_name));
        wchar_t data[256];
        DWORD data_size = sizeof data;
        DWORD type = 0;
        const LSTATUS rc = RegEnumValueW(key, index, value_name, &name_length, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &data_size);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc == ERROR_MORE_DATA) {
            continue;  // not a port name: no port is called that long
        }
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return std::unexpected(windows::error_text(static_cast<DWORD>(rc)));
        }
        if (type != REG_SZ) {
            continue;
        }
        std::wstring port(data, data_size / sizeof(wchar_t));
        while (!port.empty() && port.back() == L'\0') {
            port.pop_back();
        }
        if (!port.empty()) {
            names.push_back(windows::narrow(port));
        }
    }
    RegCloseKey(key);
    return names;
}

bool serial_device_exists(const std::string& name) {
    // "COM10" and above exist only in the device namespace ("\\.\COM10");
    // QueryDosDevice answers for every COM name without opening the port
    // (which another program may hold).
    std::wstring device = windows::widen(name);
    if (device.rfind(L"\\\\.\\", 0) == 0) {
        device = device.substr(4);
    }
    if (device.empty() || device.find_first_of(L"\\/:") != std::wstring::npos) {
        return false;
    }
    wchar_t target[1024];
    return QueryDosDeviceW(device.c_str(), target, static_cast<DWORD>(std::size(target))) != 0;
}

}  // namespace varlune::platform
