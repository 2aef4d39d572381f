// Win32Workers: zelupdate-cli's worker processes on Windows, one per programmer.
//
// Implements: platform::Workers. A worker is this executable again (GetModuleFileNameW),
// started with CreateProcessW: stdin NUL, stdout an anonymous pipe to this process, stderr a
// duplicate of this process's. Each worker's pipe is read by a thread of its own
// (Win32PipeReader: blocking ReadFile, joined when the worker goes), which posts what it reads
// to one queue and sets its event; Next waits on that event and on the wake-up event of a held
// console signal (Win32ConsoleSignals::WakeEvent), splits what came into lines, and takes a
// worker's exit code (GetExitCodeProcess) once its pipe has ended. NextWithin is the same wait
// with a time-out (the station's turn), also when no worker runs; it wakes on nothing else, as
// Win32DeviceArrivals has no handle to wait on and is asked again after each turn.
// Signals: each worker gets a pipe of its own for them (a named pipe in byte mode whose
// reading end it inherits; its handle in the variable ZELUPDATE_SIGNAL_PIPE). Signal writes the
// signal's number there as one byte, and the worker's Win32ConsoleSignals takes it as if the
// console had sent it: held during an update, otherwise its end. This works whether or not the
// processes share a console; GenerateConsoleCtrlEvent could only send Ctrl-Break, and only to a
// process group that shares this process's console. Workers stay in this process's console
// and process group, so a Ctrl-C typed on the console reaches them directly as well, as the
// terminal's SIGINT reaches a whole process group on Linux; each takes the first one only.
// Uses: CreateProcessW with STARTUPINFOEXW and PROC_THREAD_ATTRIBUTE_HANDLE_LIST, CreatePipe,
// CreateNamedPipeW, CreateFileW (NUL, the pipe's reading end), DuplicateHandle,
// SetEnvironmentVariableW, ReadFile, WriteFile, CreateEventW, WaitForMultipleObjects,
// WaitForSingleObject, GetExitCodeProcess, std::thread.
// Does not implement: a worker's stdin (it asks nobody) or its stderr (the parent's own).
// Quirks it absorbs:
// - A worker inherits the four handles meant for it and nothing else (the list of handles of
//   CreateProcessW names them), and the handles of the other workers' pipes are never
//   inheritable (each writing end is closed here as soon as its worker has started), so no
//   worker holds another worker's pipe: each pipe ends when its own worker ends.
// - A process without a console (started by a service or a window program) starts its workers
//   without one too (CREATE_NO_WINDOW), rather than with a console window each.
// - A last line without '\n' is delivered before the end; a "\r" before the "\n" is dropped.
// - A worker still running when the object goes is sent 15 (a worker in an update finishes it)
//   and waited for: never a worker left behind.
// - A station runs for a shift, one worker per programmer: once a worker's end has been told
//   (Next), its record goes, and with it its process handle, the writing end of its signal pipe
//   and its reader (joined, its pipe closed). Only its slot in the numbering stays.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Workers.h"
#include "platform/win32/Win32Handles.h"

namespace zel::win32 {

// What the pipe readers post: bytes of one worker's output, or (none) its end.
class Win32WorkerOutput {
public:
    Win32WorkerOutput();

    void Post(std::size_t worker, std::optional<std::string> bytes);
    // Everything posted so far, in order; clears it.
    std::deque<std::pair<std::size_t, std::optional<std::string>>> TakeAll();
    // Set whenever something was posted (auto reset).
    HANDLE Posted() const { return m_posted.get(); }

private:
    std::mutex m_mutex;
    std::deque<std::pair<std::size_t, std::optional<std::string>>> m_items;
    UniqueKernelObject m_posted;
};

// A thread that reads one pipe to its end and posts what it reads. Joined on destruction: the
// pipe must then be ending (its writer gone).
class Win32PipeReader {
public:
    Win32PipeReader(UniqueFile pipe, std::size_t worker, Win32WorkerOutput& output);
    ~Win32PipeReader();
    Win32PipeReader(const Win32PipeReader&) = delete;
    Win32PipeReader& operator=(const Win32PipeReader&) = delete;

private:
    UniqueFile m_pipe;
    std::thread m_thread;
};

class Win32Workers final : public platform::Workers {
public:
    // `wake`: set once a termination signal was held (Win32ConsoleSignals::WakeEvent); null: none.
    // `program`: the executable to start; empty: this one.
    explicit Win32Workers(HANDLE wake = nullptr, std::wstring program = {});
    ~Win32Workers() override;

    std::optional<std::size_t> Start(const std::vector<std::string>& arguments) override;
    std::optional<platform::WorkerEvent> Next() override;
    std::optional<platform::WorkerEvent> NextWithin(std::chrono::milliseconds limit) override;
    void Signal(int signal) override;

private:
    struct Worker {
        UniqueKernelObject process;
        UniqueFile signals;                       // the writing end of its signal pipe
        std::unique_ptr<Win32PipeReader> reader;  // its stdout; gone once its end was posted
        std::string taken;                        // read, not yet a whole line
        bool outEnded = false;                    // its stdout has ended
    };

    std::optional<platform::WorkerEvent> Ready();
    // Next (no `limit`) or NextWithin.
    std::optional<platform::WorkerEvent> Wait(std::optional<std::chrono::milliseconds> limit);
    void EndWorker(Worker& worker);

    HANDLE m_wake;
    std::wstring m_program;
    Win32WorkerOutput m_output;                    // before the workers: their readers post to it
    std::vector<std::unique_ptr<Worker>> m_workers;  // by number; null once its end was told
    unsigned m_pipeNumber = 0;
};

}  // namespace zel::win32
