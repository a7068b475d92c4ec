// The Windows-only behaviour of the platform layer: rigctld.exe's kill-on-close
// job, the installer started through the system's "open" action with its
// environment, the registry's serial ports and the known folders.
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/serial_ports.hpp"
#include "platform/update_launch.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace varlune::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path helper() { return executable_dir() / "child_helper.exe"; }

std::filesystem::path scratch(const std::string& name) {
    return temp_dir() / (name + "-" + std::to_string(GetCurrentProcessId()));
}

std::string wait_for_text(const std::filesystem::path& file) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (!text.empty()) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return text;
}

// The host starts rigctld.exe through ChildProcess; when the host ends in any
// way (here it is killed), the job ends rigctld.exe with it.
TEST(WindowsProcess, AChildEndsWhenItsHostIsKilled) {
    const auto pid_file = scratch("varlune-host-pid");
    std::FILE* out = std::fopen(pid_file.string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    ProgramStart start;
    start.program = helper();
    start.args = {"host"};
    start.standard_output = StreamTarget::descriptor(fileno(out));
    auto host_pid = start_program(start);
    std::fclose(out);
    ASSERT_TRUE(host_pid) << host_pid.error();
    HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(*host_pid));
    ASSERT_NE(host, nullptr);
    const std::string text = wait_for_text(pid_file);
    const DWORD child_pid = static_cast<DWORD>(std::stoul(text.empty() ? "0" : text));
    ASSERT_NE(child_pid, 0u) << "the host did not start its child";
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, child_pid);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "running while the host runs";

    TerminateProcess(host, 9);
    WaitForSingleObject(host, 10000);
    const DWORD ended = WaitForSingleObject(child, 10000);
    if (ended != WAIT_OBJECT_0) {
        TerminateProcess(child, 9);
    }
    EXPECT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0)) << "the child outlived its host";
    CloseHandle(child);
    CloseHandle(host);
    std::error_code ec;
    std::filesystem::remove(pid_file, ec);
}

// The installer is started through the system's "open" action, outside the
// job, with its arguments as given and TMP set to the updater's folder.
TEST(WindowsUpdateLaunch, TheInstallerGetsItsArgumentsAndEnvironment) {
    const auto record = scratch("varlune-installer-record");
    std::filesystem::remove(record);
    auto started = start_detached(helper(), {"record", record.string(), "/SILENT", "dos palabras", "C:\\ruta con\\"},
                                  {{"TMP", "C:\\varlune instalador"}});
    ASSERT_TRUE(started) << started.error();
    const std::string text = wait_for_text(record);
    EXPECT_EQ(text.substr(0, text.find("TMPDIR=")),
              "/SILENT\ndos palabras\nC:\\ruta con\\\nTMP=C:\\varlune instalador\n");
    char own[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", own, MAX_PATH);
    EXPECT_STRNE(own, "C:\\varlune instalador") << "the host's own environment is put back";
    std::filesystem::remove(record);

    auto missing = start_detached(executable_dir() / "varlune-no-such-installer.exe", {});
    EXPECT_FALSE(missing);
}

TEST(WindowsUpdateLaunch, APrivateFolderAndANewFile) {
    auto folder = create_private_folder(temp_dir(), "varlune-update-");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(folder->filename().string().starts_with("varlune-update-"));
    const std::string bytes = "MZ instalador";
    EXPECT_TRUE(write_new_file(*folder / "setup.exe", bytes.data(), bytes.size(), 0700));
    EXPECT_FALSE(write_new_file(*folder / "setup.exe", bytes.data(), bytes.size(), 0700)) << "never overwritten";
    std::filesystem::remove_all(*folder);
}

// The registry lists the ports ("COM1", "COM10"); every listed port exists
// by name and nothing else does.
TEST(WindowsSerialPorts, TheRegistrysPortsExistByName) {
    auto ports = enumerate_serial_ports();
    ASSERT_TRUE(ports) << ports.error();
    for (const auto& port : *ports) {
        EXPECT_TRUE(port.starts_with("COM")) << port;
        EXPECT_TRUE(serial_device_exists(port)) << port;
    }
    for (const char* name : {"COM987", "", "C:\\Windows", "/dev/ttyUSB0"}) {
        EXPECT_FALSE(serial_device_exists(name)) << name;
    }
}

TEST(WindowsFolders, TheProfilesKnownFolders) {
    EXPECT_TRUE(local_data_dir().wstring().ends_with(L"AppData\\Local")) << local_data_dir();
    EXPECT_TRUE(roaming_data_dir().wstring().ends_with(L"AppData\\Roaming")) << roaming_data_dir();
    EXPECT_EQ(executable_path().extension(), ".exe");
}

}  // namespace
}  // namespace varlune::platform
