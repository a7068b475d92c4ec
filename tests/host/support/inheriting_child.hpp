// A child process that holds a copy of everything this process lets its
// children inherit, as a browser started carelessly would, until it is
// killed when this object goes. On Linux a fork that sleeps (every descriptor
// without close-on-exec); on Windows child_helper.exe, beside the test
// program, started with handle inheritance (every inheritable handle).
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <string>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varlune::test {

class InheritingChild {
public:
    InheritingChild() {
#ifdef _WIN32
        wchar_t self[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring helper(self, length);
        helper = helper.substr(0, helper.find_last_of(L"\\/") + 1) + L"child_helper.exe";
        std::wstring command = L"\"" + helper + L"\" sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            m_process = info.hProcess;
        }
#else
        m_pid = ::fork();
        if (m_pid == 0) {
            ::sleep(60);
            ::_exit(0);
        }
#endif
    }
    ~InheritingChild() {
#ifdef _WIN32
        if (m_process != nullptr) {
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, 10'000);
            CloseHandle(m_process);
        }
#else
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
#endif
    }
    InheritingChild(const InheritingChild&) = delete;
    InheritingChild& operator=(const InheritingChild&) = delete;

    bool started() const {
#ifdef _WIN32
        return m_process != nullptr;
#else
        return m_pid > 0;
#endif
    }

private:
#ifdef _WIN32
    HANDLE m_process = nullptr;
#else
    pid_t m_pid = -1;
#endif
};

}  // namespace varlune::test
