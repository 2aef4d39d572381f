// The station's service from outside, under Wine's service manager: zelupdate-cli.exe installs
// it, the manager starts it (the station runs, with no programmer plugged in), stops it and sees
// it stopped as asked; zelupdate-cli.exe removes it, stopping it first when it runs. Wine keeps
// no Event Log (its calls are stubs): the records' text and ids are tested apart
// (tests/service, Win32ServiceTests.cpp).
#include "platform/win32/Win32EventLog.h"
#include "platform/win32/Win32Service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/Win32Text.h"

namespace zel::win32 {
namespace {

std::wstring SiblingPath(const wchar_t* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

struct Ran {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // stdout and stderr
};

// zelupdate-cli.exe with `arguments`, to its end (at most 60 s).
Ran Cli(const std::vector<std::string>& arguments) {
    Ran ran;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return ran;
    UniqueFile readEnd(readRaw);
    UniqueFile writeEnd(writeRaw);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    const UniqueFile input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    const std::wstring program = SiblingPath(L"zelupdate-cli.exe");
    std::wstring commandLine = CommandLineOf(program, arguments);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return ran;
    const UniqueKernelObject process(info.hProcess);
    const UniqueKernelObject thread(info.hThread);
    writeEnd.reset();
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) ran.output.append(buffer, got);
    if (WaitForSingleObject(process.get(), 60'000) == WAIT_OBJECT_0) GetExitCodeProcess(process.get(), &ran.exitCode);
    return ran;
}

UniqueServiceHandle OpenStation(DWORD access, DWORD& error) {
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueServiceHandle service(manager ? OpenServiceW(manager.get(), kServiceName, access) : nullptr);
    error = service ? 0 : GetLastError();
    return service;
}

// The service's state once it is `state`, or the last seen after `timeoutMs`.
SERVICE_STATUS_PROCESS WaitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs) {
    SERVICE_STATUS_PROCESS status{};
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                  &needed))
            return status;
        if (status.dwCurrentState == state || GetTickCount64() >= end) return status;
        Sleep(50);
    }
}

std::string FileText(const std::string& path) {
    std::ifstream file(std::filesystem::path(WideFromUtf8(path)), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::wstring EventMessageFile() {
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kEventSourceKey, L"EventMessageFile", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

class StationService : public testing::Test {
protected:
    // A run before may have left it installed; and none is left behind.
    void SetUp() override { Cli({"service", "uninstall"}); }
    void TearDown() override { Cli({"service", "uninstall"}); }
};

TEST_F(StationService, InstalledStartedStoppedAndRemoved) {
    const std::wstring program = SiblingPath(L"zelupdate-cli.exe");

    // Installed with watch's options, --yes added to --update; installed again, replaced.
    Ran ran = Cli({"service", "install", "--jobs", "2"});
    ASSERT_EQ(ran.exitCode, 0u) << ran.output;
    EXPECT_EQ(InstalledServiceCommandLine(), CommandLineOf(program, {"service", "run", "--jobs", "2"}));
    ran = Cli({"service", "install", "--update", "--jobs", "1"});
    ASSERT_EQ(ran.exitCode, 0u) << ran.output;
    EXPECT_NE(ran.output.find("installed already"), std::string::npos) << ran.output;
    EXPECT_EQ(InstalledServiceCommandLine(),
              CommandLineOf(program, {"service", "run", "--update", "--jobs", "1", "--yes"}));
    EXPECT_EQ(EventMessageFile(), program);
    // A wrong option is told at once, and the service stays as it was.
    ran = Cli({"service", "install", "--jobs", "none"});
    EXPECT_EQ(ran.exitCode, 2u) << ran.output;
    EXPECT_EQ(InstalledServiceCommandLine(),
              CommandLineOf(program, {"service", "run", "--update", "--jobs", "1", "--yes"}));

    // Started by the manager: the station runs, its folder under ProgramData made.
    DWORD error = 0;
    UniqueServiceHandle service = OpenStation(SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS, error);
    ASSERT_TRUE(service) << error;
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS status = WaitForState(service.get(), SERVICE_RUNNING, 20'000);
    ASSERT_EQ(status.dwCurrentState, DWORD{SERVICE_RUNNING});
    EXPECT_EQ(status.dwControlsAccepted & SERVICE_ACCEPT_STOP, DWORD{SERVICE_ACCEPT_STOP});
    const std::string folder = ServiceFolder();
    ASSERT_FALSE(folder.empty());
    const std::string log = folder + "\\station.log";
    status = WaitForState(service.get(), SERVICE_STOPPED, 2'000);  // the station's first line, or its end
    EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_RUNNING}) << FileText(log);
    EXPECT_NE(FileText(log).find("watching for programmers to update"), std::string::npos) << FileText(log);

    // Stopped: stop-pending (or stopped already, with no update to finish), then stopped as asked.
    SERVICE_STATUS stopping{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &stopping)) << GetLastError();
    EXPECT_TRUE(stopping.dwCurrentState == SERVICE_STOP_PENDING || stopping.dwCurrentState == SERVICE_STOPPED)
        << stopping.dwCurrentState;
    status = WaitForState(service.get(), SERVICE_STOPPED, 20'000);
    EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(status.dwWin32ExitCode, DWORD{NO_ERROR});
    const std::string stopped = FileText(log);
    EXPECT_NE(stopped.find("the service's stop received: taking no further programmer"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("exit code 143"), std::string::npos) << stopped;

    // From a console, service run says what it is for.
    ran = Cli({"service", "run"});
    EXPECT_EQ(ran.exitCode, 2u);
    EXPECT_NE(ran.output.find("zelupdate-cli service install"), std::string::npos) << ran.output;

    // Removed while it runs: stopped first.
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_EQ(WaitForState(service.get(), SERVICE_RUNNING, 20'000).dwCurrentState, DWORD{SERVICE_RUNNING});
    ran = Cli({"service", "uninstall"});
    EXPECT_EQ(ran.exitCode, 0u) << ran.output;
    EXPECT_EQ(WaitForState(service.get(), SERVICE_STOPPED, 1'000).dwCurrentState, DWORD{SERVICE_STOPPED});
    service.reset();  // a service marked for removal goes with the last handle open on it
    const UniqueServiceHandle gone = OpenStation(SERVICE_QUERY_STATUS, error);
    EXPECT_FALSE(gone);
    EXPECT_EQ(error, DWORD{ERROR_SERVICE_DOES_NOT_EXIST});
    EXPECT_TRUE(EventMessageFile().empty());

    // Removed again: nothing to do.
    ran = Cli({"service", "uninstall"});
    EXPECT_EQ(ran.exitCode, 0u) << ran.output;
    EXPECT_NE(ran.output.find("was not installed"), std::string::npos) << ran.output;
}

TEST_F(StationService, WithoutAnActionOrWithAnUnknownOneAUsageError) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"service"}, {"service", "start"}, {"service", "uninstall", "--update"}}) {
        const Ran ran = Cli(arguments);
        EXPECT_EQ(ran.exitCode, 2u) << ran.output;
        EXPECT_NE(ran.output.find("usage: zelupdate-cli service install"), std::string::npos) << ran.output;
    }
}

}  // namespace
}  // namespace zel::win32
