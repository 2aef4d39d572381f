// The station's service on real handles: the service's side of a run (its reports, its control
// handler, the stop-pending timer) driven in-process, as the service manager would call it; the
// Event Log's message table in zelupdate-cli.exe; the records' text as ReportEventW takes it.
// The whole service under Wine's service manager: ServiceDriverTests.cpp.
#include "platform/win32/Win32EventLog.h"
#include "platform/win32/Win32Service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Win32Text.h"

namespace zel::win32 {
namespace {

using namespace std::chrono_literals;

// What the host told the manager, for the test to wait on.
class Reports {
public:
    Win32ServiceHost::StatusSink Sink() {
        return [this](const SERVICE_STATUS& status) {
            {
                const std::lock_guard lock(m_mutex);
                m_all.push_back(status);
            }
            m_changed.notify_all();
        };
    }
    // Waits (at most 10 s, a bound for a hung test only) until `count` reports of `state` came.
    bool WaitFor(DWORD state, std::size_t count = 1) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return CountLocked(state) >= count; });
    }
    std::vector<SERVICE_STATUS> All() {
        const std::lock_guard lock(m_mutex);
        return m_all;
    }

private:
    std::size_t CountLocked(DWORD state) const {
        std::size_t n = 0;
        for (const SERVICE_STATUS& status : m_all) n += status.dwCurrentState == state ? 1 : 0;
        return n;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SERVICE_STATUS> m_all;
};

// A station that runs until the stop comes, as watch does, then waits until the test lets it end
// (its running updates), and ends as the stop asks: 128 + the signal.
int StationUntilStopped(Win32ServiceSignals& signals, const std::function<void()>& finishing) {
    if (WaitForSingleObject(signals.WakeEvent(), 10'000) != WAIT_OBJECT_0) return 99;
    finishing();
    return 128 + signals.HeldSignal();
}

TEST(Win32ServiceHost, StopAndPreshutdownStopTheStationAndTheCheckpointGrowsUntilItHasEnded) {
    for (const DWORD control : {DWORD{SERVICE_CONTROL_STOP}, DWORD{SERVICE_CONTROL_PRESHUTDOWN}}) {
        SCOPED_TRACE(control);
        Reports reports;
        int held = 0;
        std::string name;
        // The timer's period is 1 ms here: three stop-pending reports come quickly, whatever the
        // machine's pace; the station ends only once they have.
        Win32ServiceHost host(
            [&](Win32ServiceSignals& signals) {
                return StationUntilStopped(signals, [&] {
                    held = signals.HeldSignal();
                    name = signals.Name(held);
                    EXPECT_TRUE(reports.WaitFor(SERVICE_STOP_PENDING, 4));
                });
            },
            reports.Sink(), 1ms);
        int exitCode = -1;
        std::thread service([&] { exitCode = host.Run(); });
        ASSERT_TRUE(reports.WaitFor(SERVICE_RUNNING));
        EXPECT_EQ(host.Control(control), DWORD{NO_ERROR});
        service.join();

        EXPECT_EQ(held, 15);
        EXPECT_EQ(name, "the service's stop");
        EXPECT_EQ(exitCode, 143);
        const std::vector<SERVICE_STATUS> all = reports.All();
        ASSERT_GE(all.size(), 6u);
        EXPECT_EQ(all[0].dwCurrentState, DWORD{SERVICE_START_PENDING});
        EXPECT_EQ(all[0].dwControlsAccepted, 0u) << "no stop while starting";
        EXPECT_GT(all[0].dwWaitHint, 0u);
        EXPECT_EQ(all[1].dwCurrentState, DWORD{SERVICE_RUNNING});
        EXPECT_EQ(all[1].dwControlsAccepted, DWORD{SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN});
        DWORD checkpoint = 0;
        for (std::size_t i = 2; i + 1 < all.size(); ++i) {
            EXPECT_EQ(all[i].dwCurrentState, DWORD{SERVICE_STOP_PENDING});
            EXPECT_GT(all[i].dwCheckPoint, checkpoint) << "report " << i;
            EXPECT_EQ(all[i].dwWaitHint, 30'000u);
            EXPECT_EQ(all[i].dwControlsAccepted, 0u);
            checkpoint = all[i].dwCheckPoint;
        }
        const SERVICE_STATUS& last = all.back();
        EXPECT_EQ(last.dwCurrentState, DWORD{SERVICE_STOPPED});
        EXPECT_EQ(last.dwWin32ExitCode, DWORD{NO_ERROR}) << "stopped as asked";
        EXPECT_EQ(last.dwServiceType, DWORD{SERVICE_WIN32_OWN_PROCESS});
    }
}

TEST(Win32ServiceHost, AStationThatEndsByItselfStopsWithItsExitCodeAndOtherControlsAreNotTaken) {
    Reports reports;
    Win32ServiceHost* self = nullptr;
    DWORD pause = 0;
    DWORD interrogate = 0;
    Win32ServiceHost host(
        [&](Win32ServiceSignals&) {
            pause = self->Control(SERVICE_CONTROL_PAUSE);
            interrogate = self->Control(SERVICE_CONTROL_INTERROGATE);
            return 2;  // a wrong station file, say
        },
        reports.Sink());
    self = &host;
    EXPECT_EQ(host.Run(), 2);
    EXPECT_EQ(pause, DWORD{ERROR_CALL_NOT_IMPLEMENTED});
    EXPECT_EQ(interrogate, DWORD{NO_ERROR});
    // A stop that comes late changes nothing.
    EXPECT_EQ(host.Control(SERVICE_CONTROL_STOP), DWORD{NO_ERROR});
    const std::vector<SERVICE_STATUS> all = reports.All();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(all[2].dwWin32ExitCode, DWORD{ERROR_SERVICE_SPECIFIC_ERROR});
    EXPECT_EQ(all[2].dwServiceSpecificExitCode, 2u);
}

// Run from a console, the dispatcher tells it is no service: ServiceDriverTests.cpp (Wine takes
// 10 s to say so).

struct LibraryTraits {
    using Handle = HMODULE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { FreeLibrary(handle); }
};

std::wstring SiblingPath(const wchar_t* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// The Event Viewer shows a record by the message of its id in the source's EventMessageFile,
// zelupdate-cli.exe, with the record's strings put in: every id the station uses has "%1".
TEST(Win32EventLog, TheProgramsMessageTableHasEveryIdAsItsOneString) {
    const UniqueHandle<LibraryTraits> program(
        LoadLibraryExW(SiblingPath(L"zelupdate-cli.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(program);
    const auto format = [&](DWORD id, std::wstring& text) {
        const std::wstring insert = L"bay 3: QFP-0001: updated (exit code 0)";
        const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(insert.c_str())};
        wchar_t buffer[256] = {};
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, program.get(),
                                            id, 0, buffer, 256, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
        text.assign(buffer, length);
        return length != 0;
    };
    for (unsigned id = service::kFirstEventId; id <= service::kLastEventId; ++id) {
        std::wstring text;
        ASSERT_TRUE(format(id, text)) << id << ": error " << GetLastError();
        EXPECT_EQ(Utf8FromWide(text), "bay 3: QFP-0001: updated (exit code 0)\r\n") << id;
    }
    std::wstring none;
    EXPECT_FALSE(format(service::kLastEventId + 1, none));
    EXPECT_FALSE(format(0, none));
}

TEST(Win32EventLog, TheRecordsTypeAndItsTextAsReportEventTakesThem) {
    EXPECT_EQ(Win32EventLogSender::TypeOf(service::EventSeverity::Information), WORD{EVENTLOG_INFORMATION_TYPE});
    EXPECT_EQ(Win32EventLogSender::TypeOf(service::EventSeverity::Warning), WORD{EVENTLOG_WARNING_TYPE});
    EXPECT_EQ(Win32EventLogSender::TypeOf(service::EventSeverity::Error), WORD{EVENTLOG_ERROR_TYPE});
    EXPECT_EQ(Win32EventLogSender::TextOf("bay \xC3\xA9: QFP\nStatus: ok\n"), L"bay \u00E9: QFP\r\nStatus: ok\r\n");
    EXPECT_EQ(Win32EventLogSender::TextOf(std::string(40'000, 'x')).size(), 31'839u);
    // Wine keeps no records (its calls are stubs that succeed): the source opens, a record goes.
    Win32EventLogSender sender;
    EXPECT_TRUE(sender.Opened());
    sender.Send({service::EventSeverity::Information, service::EventId::Updated, "QFP-0001: updated (exit code 0)"});
}

}  // namespace
}  // namespace zel::win32
