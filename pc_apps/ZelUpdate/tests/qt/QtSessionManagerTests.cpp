// The Qt window and an X11 session manager's logout (XSMP): on the xcb platform under Xvfb, with
// a session manager of the test's own (libSM) in a child process. The session manager asks the
// program to save itself for a shutdown, as a logout does; the program must cancel it while a
// window holds the session's end, let it go otherwise, and keep its window and timers going
// meanwhile. Real time: every wait is bounded (ScriptedUser gives up after 20 s).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>

#include "platform/linux/UniqueFd.h"
#include "platform/qt/QtWindowHost.h"
#include "res/resource.h"
#include "tests/qt/QtTestSupport.h"

// Last: libICE defines Bool, Status, True and False as macros.
#include <X11/SM/SMlib.h>

namespace zel::qt {
namespace {

// ---- The session manager (the child process) -------------------------------------------------
// It reads one command byte at a time from `commands` ('s': ask every client to save itself for
// a shutdown, with any interaction allowed) and writes one line per event to `reports`:
// "registered", "interact-request", "interact-done <cancel>", "save-yourself-done <success>".
// A client that asks to interact gets its turn 100 ms later (as if another client's dialog went
// first). After a client's save-yourself-done it cancels the shutdown, as a session manager does
// when a client cancelled it (and here also when none did: the test goes on).

int g_reports = -1;
std::vector<SmsConn> g_clients;
SmsConn g_waitingTurn = nullptr;
constexpr int kTurnDelayMs = 100;

void Report(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(g_reports, text.data(), text.size());
}

Bool AnyHost(char*) { return True; }  // local connections, no ICE authority file

Status RegisterClient(SmsConn connection, SmPointer, char* previousId) {
    std::free(previousId);
    char* id = SmsGenerateClientID(connection);
    const Status status = SmsRegisterClientReply(connection, id);
    std::free(id);
    g_clients.push_back(connection);
    Report("registered");
    return status;
}
void InteractRequest(SmsConn connection, SmPointer, int) {
    Report("interact-request");
    g_waitingTurn = connection;
}
void InteractDone(SmsConn, SmPointer, Bool cancel) { Report("interact-done " + std::to_string(cancel ? 1 : 0)); }
void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void SaveYourselfPhase2Request(SmsConn connection, SmPointer) { SmsSaveYourselfPhase2(connection); }
void SaveYourselfDone(SmsConn connection, SmPointer, Bool success) {
    Report("save-yourself-done " + std::to_string(success ? 1 : 0));
    SmsShutdownCancelled(connection);
}
void CloseConnection(SmsConn connection, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    std::erase(g_clients, connection);
    SmsCleanUp(connection);
}
void SetProperties(SmsConn, SmPointer, int count, SmProp** properties) {
    for (int i = 0; i < count; ++i) SmFreeProperty(properties[i]);
    std::free(properties);
}
void DeleteProperties(SmsConn, SmPointer, int count, char** names) { SmFreeReasons(count, names); }
void GetProperties(SmsConn connection, SmPointer) { SmsReturnProperties(connection, 0, nullptr); }

Status NewClient(SmsConn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    *callbacks = {};
    callbacks->register_client.callback = RegisterClient;
    callbacks->interact_request.callback = InteractRequest;
    callbacks->interact_done.callback = InteractDone;
    callbacks->save_yourself_request.callback = SaveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = SaveYourselfDone;
    callbacks->close_connection.callback = CloseConnection;
    callbacks->set_properties.callback = SetProperties;
    callbacks->delete_properties.callback = DeleteProperties;
    callbacks->get_properties.callback = GetProperties;
    return 1;
}

// Listens on a local ICE socket, says its network id on `reports`, then serves until `commands`
// closes. Returns the child's exit status.
int ServeSessions(int commands) {
    IceSetIOErrorHandler([](IceConn) {});  // a client that goes is closed here, not the process ended
    char error[256] = "";
    if (!SmsInitialize("zel-test-sm", "1.0", NewClient, nullptr, AnyHost, sizeof error, error)) return 2;
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) return 3;
    IceListenObj local = nullptr;
    for (int i = 0; i < count; ++i) {
        IceSetHostBasedAuthProc(listeners[i], AnyHost);
        char* name = IceGetListenConnectionString(listeners[i]);
        if (local == nullptr && std::strncmp(name, "local/", 6) == 0) local = listeners[i];
        std::free(name);
    }
    if (local == nullptr) return 4;
    char* id = IceComposeNetworkIdList(1, &local);
    Report(std::string("address ") + id);
    std::free(id);

    std::vector<IceConn> connections;
    for (;;) {
        std::vector<pollfd> fds{{commands, POLLIN, 0}, {IceGetListenConnectionNumber(local), POLLIN, 0}};
        for (IceConn connection : connections) fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), g_waitingTurn != nullptr ? kTurnDelayMs : -1);
        if (ready < 0) return 5;
        if (ready == 0 && g_waitingTurn != nullptr) SmsInteract(std::exchange(g_waitingTurn, nullptr));
        if (fds[0].revents != 0) {
            char command = 0;
            if (::read(commands, &command, 1) != 1) return 0;  // the test has ended
            if (command == 's')
                for (SmsConn client : g_clients) SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleAny, False);
        }
        if (fds[1].revents != 0) {
            IceAcceptStatus status;
            if (IceConn connection = IceAcceptConnection(local, &status); connection != nullptr) {
                while (IceConnectionStatus(connection) == IceConnectPending)
                    if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError) break;
                if (IceConnectionStatus(connection) == IceConnectAccepted) connections.push_back(connection);
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            IceConn connection = connections[i - 2];
            if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError) {
                IceCloseConnection(connection);
                std::erase(connections, connection);
                break;  // the list changed: poll again
            }
        }
    }
}

// ---- The test's side --------------------------------------------------------------------------

struct SessionManager {
    pid_t pid = -1;
    UniqueFd commands;  // to the session manager
    UniqueFd reports;   // from it, non-blocking
    std::string pending;

    // The next whole line reported, if one came.
    std::optional<std::string> TakeLine() {
        char buffer[256];
        for (ssize_t n; (n = ::read(reports.Get(), buffer, sizeof buffer)) > 0;)
            pending.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = pending.find('\n');
        if (end == std::string::npos) return std::nullopt;
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
    }
    void Command(char command) { (void)!::write(commands.Get(), &command, 1); }
};

SessionManager g_manager;

constexpr int kMain = IDD_ZELUPDATE_DIALOG;

// Takes the lines reported so far into `seen`; true once one of them begins with `what`.
bool Came(std::vector<std::string>& seen, const std::string& what) {
    while (std::optional<std::string> line = g_manager.TakeLine()) seen.push_back(*line);
    for (const std::string& line : seen)
        if (line.rfind(what, 0) == 0) return true;
    return false;
}

TEST(QtSessionManager, ALogoutIsCancelledWhileAWindowHoldsTheSessionsEndAndLetGoOtherwise) {
    ASSERT_FALSE(qApp->sessionId().isEmpty()) << "the program did not register with the session manager";
    std::vector<std::string> beforeHold, whileHeld, seen;
    int timers = 0;
    int timersAtRequest = -1;  // when the program asked for its turn to interact
    int timersAtCancel = -1;
    QtWindowHost host;
    test::TestDialog dialog;
    dialog.onInit = [&] {
        dialog.window->SetTimer(1, 5);  // an update's steps go on meanwhile
        return true;
    };
    dialog.onTimer = [&](std::uintptr_t) { ++timers; };
    test::ScriptedUser user;
    user.Then("the window", [&] { return host.OpenWindow(kMain) != nullptr && timers > 0; },
              [&] { g_manager.Command('s'); });
    user.Then("the answer without a hold", [&] { return Came(seen, "save-yourself-done"); },
              [&] {
                  beforeHold = std::exchange(seen, {});
                  dialog.window->HoldSessionEnd("Updating the programmer");
                  g_manager.Command('s');
              });
    user.Then("the request for a turn to interact",
              [&] { return Came(seen, "interact-request") || Came(seen, "save-yourself-done"); },
              [&] { timersAtRequest = timers; });
    user.Then("the answer with a hold", [&] { return Came(seen, "save-yourself-done"); },
              [&] {
                  whileHeld = std::exchange(seen, {});
                  timersAtCancel = timers;
              });
    user.Then("the window's timers going on", [&] { return timers >= timersAtCancel + 3; },
              [&] {
                  dialog.window->HoldSessionEnd("");
                  dialog.window->EndDialog(IDOK);
              });
    host.RunModal(kMain, dialog, nullptr);
    EXPECT_EQ(user.Failure(), "");
    EXPECT_EQ(beforeHold, (std::vector<std::string>{"registered", "save-yourself-done 1"}));
    EXPECT_EQ(whileHeld, (std::vector<std::string>{"interact-request", "interact-done 1", "save-yourself-done 0"}));
    EXPECT_EQ(host.LastResult(kMain), IDOK);
    // The session manager gave the turn 100 ms after the request: the 5 ms timer went on meanwhile.
    EXPECT_GE(timersAtCancel - timersAtRequest, 5);
}

}  // namespace
}  // namespace zel::qt

// The session manager is started before anything else (the process has one thread then), and
// its address is in SESSION_MANAGER before QApplication is made: Qt connects to it there.
int main(int argc, char** argv) {
    using zel::qt::g_manager;
    int commands[2], reports[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0) return 2;
    g_manager.pid = ::fork();
    if (g_manager.pid == 0) {
        ::close(commands[1]);
        ::close(reports[0]);
        zel::qt::g_reports = reports[1];
        ::_exit(zel::qt::ServeSessions(commands[0]));
    }
    ::close(commands[0]);
    ::close(reports[1]);
    g_manager.commands.Reset(commands[1]);
    g_manager.reports.Reset(reports[0]);
    ::fcntl(g_manager.reports.Get(), F_SETFL, O_NONBLOCK);
    pollfd ready{g_manager.reports.Get(), POLLIN, 0};
    std::optional<std::string> address;
    while (!address && ::poll(&ready, 1, 10000) > 0 && (ready.revents & POLLIN) != 0) address = g_manager.TakeLine();
    if (!address || address->rfind("address ", 0) != 0) {
        std::fprintf(stderr, "the test's session manager did not start\n");
        return 2;
    }
    ::setenv("SESSION_MANAGER", address->substr(8).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    ::testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        QApplication application(argc, argv);
        status = RUN_ALL_TESTS();
    }
    g_manager.commands.Reset();  // the session manager ends
    ::waitpid(g_manager.pid, nullptr, 0);
    return status;
}
