// Win32Workers: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32Workers.h"

#include <algorithm>
#include <string>

#include "platform/win32/Win32ConsoleSignals.h"
#include "platform/win32/Win32Text.h"

namespace zel::win32 {

namespace {

// The attribute list of STARTUPINFOEXW, deleted and freed by its owner.
class ProcThreadAttributes {
public:
    explicit ProcThreadAttributes(DWORD count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        m_storage.resize(size);
        m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (size == 0 || !::InitializeProcThreadAttributeList(m_list, count, 0, &size)) m_list = nullptr;
    }
    ~ProcThreadAttributes() {
        if (m_list != nullptr) ::DeleteProcThreadAttributeList(m_list);
    }
    ProcThreadAttributes(const ProcThreadAttributes&) = delete;
    ProcThreadAttributes& operator=(const ProcThreadAttributes&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return m_list; }

private:
    std::vector<unsigned char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

std::wstring ThisProgram() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);
    return path;
}

UniqueFile Inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueFile(copy);
}

}  // namespace

Win32WorkerOutput::Win32WorkerOutput() : m_posted(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

void Win32WorkerOutput::Post(std::size_t worker, std::optional<std::string> bytes) {
    {
        const std::lock_guard lock(m_mutex);
        m_items.emplace_back(worker, std::move(bytes));
    }
    ::SetEvent(m_posted.get());
}

std::deque<std::pair<std::size_t, std::optional<std::string>>> Win32WorkerOutput::TakeAll() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_items, {});
}

Win32PipeReader::Win32PipeReader(UniqueFile pipe, std::size_t worker, Win32WorkerOutput& output)
    : m_pipe(std::move(pipe)) {
    m_thread = std::thread([pipe = m_pipe.get(), worker, &output] {
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            output.Post(worker, std::string(buffer, got));
        }
        output.Post(worker, std::nullopt);
    });
}

Win32PipeReader::~Win32PipeReader() {
    if (m_thread.joinable()) m_thread.join();
}

Win32Workers::Win32Workers(HANDLE wake, std::wstring program)
    : m_wake(wake), m_program(program.empty() ? ThisProgram() : std::move(program)) {}

Win32Workers::~Win32Workers() {
    for (const auto& worker : m_workers)
        if (worker) EndWorker(*worker);
}

void Win32Workers::EndWorker(Worker& worker) {
    if (worker.process && ::WaitForSingleObject(worker.process.get(), 0) == WAIT_TIMEOUT) {
        // As SIGTERM on Linux: a worker in an update finishes it first.
        const unsigned char signal = Win32ConsoleSignals::kSessionEnding;
        DWORD written = 0;
        ::WriteFile(worker.signals.get(), &signal, 1, &written, nullptr);
        ::WaitForSingleObject(worker.process.get(), INFINITE);
    }
    worker.reader.reset();  // the pipe has ended with its writer
}

std::optional<std::size_t> Win32Workers::Start(const std::vector<std::string>& arguments) {
    if (m_program.empty() || !m_output.Posted()) return std::nullopt;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

    // Its stdout: the reading end stays here, not inheritable.
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!::CreatePipe(&readRaw, &writeRaw, nullptr, 0)) return std::nullopt;
    UniqueFile readEnd(readRaw);
    const UniqueFile writeEnd(writeRaw);
    if (!::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return std::nullopt;

    const UniqueFile input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
    UniqueFile error = Inheritable(::GetStdHandle(STD_ERROR_HANDLE));
    if (!error)
        error = UniqueFile(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr));

    // Its signal pipe: a named pipe of this process's own, whose reading end it inherits.
    const std::wstring pipeName = L"\\\\.\\pipe\\ZelUpdate-signals-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++m_pipeNumber);
    UniqueFile signalWrite(::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                              PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0,
                                              nullptr));
    const UniqueFile signalRead(::CreateFileW(pipeName.c_str(), GENERIC_READ, 0, &inherit, OPEN_EXISTING,
                                              FILE_FLAG_OVERLAPPED, nullptr));
    if (!input || !error || !signalWrite || !signalRead) return std::nullopt;

    HANDLE inherited[] = {input.get(), writeEnd.get(), error.get(), signalRead.get()};
    ProcThreadAttributes attributes(1);
    if (attributes.Get() == nullptr ||
        !::UpdateProcThreadAttribute(attributes.Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr))
        return std::nullopt;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = attributes.Get();

    std::wstring commandLine = CommandLineOf(m_program, arguments);
    const std::wstring pipeHandle = std::to_wstring(reinterpret_cast<std::uintptr_t>(signalRead.get()));
    ::SetEnvironmentVariableW(kSignalPipeVariable, pipeHandle.c_str());
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    if (::GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION started{};
    const BOOL created = ::CreateProcessW(m_program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                          nullptr, &startup.StartupInfo, &started);
    ::SetEnvironmentVariableW(kSignalPipeVariable, nullptr);
    if (!created) return std::nullopt;
    const UniqueKernelObject thread(started.hThread);

    const std::size_t number = m_workers.size();
    auto worker = std::make_unique<Worker>();
    worker->process = UniqueKernelObject(started.hProcess);
    worker->signals = std::move(signalWrite);
    worker->reader = std::make_unique<Win32PipeReader>(std::move(readEnd), number, m_output);
    m_workers.push_back(std::move(worker));
    return number;
}

std::optional<platform::WorkerEvent> Win32Workers::Ready() {
    for (auto& [number, bytes] : m_output.TakeAll()) {
        if (!m_workers[number]) continue;  // nothing is posted after a worker's end
        Worker& worker = *m_workers[number];
        if (bytes)
            worker.taken += *bytes;
        else
            worker.outEnded = true;
    }
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        if (!m_workers[i]) continue;  // its end was told
        Worker& worker = *m_workers[i];
        const std::size_t end = worker.taken.find('\n');
        if (end != std::string::npos) {
            std::string line = worker.taken.substr(0, end);
            worker.taken.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return platform::WorkerEvent{i, std::move(line), 0};
        }
        if (!worker.outEnded) continue;
        if (!worker.taken.empty()) {
            platform::WorkerEvent event{i, std::move(worker.taken), 0};
            worker.taken.clear();
            return event;
        }
        ::WaitForSingleObject(worker.process.get(), INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(worker.process.get(), &code);
        // Its reader is joined, its process and signal pipe closed: a station that runs for a
        // shift keeps nothing of the workers it has finished with.
        m_workers[i].reset();
        return platform::WorkerEvent{i, std::nullopt, static_cast<int>(code)};
    }
    return std::nullopt;
}

std::optional<platform::WorkerEvent> Win32Workers::Next() { return Wait(std::nullopt); }

std::optional<platform::WorkerEvent> Win32Workers::NextWithin(std::chrono::milliseconds limit) {
    return Wait(std::clamp(limit, std::chrono::milliseconds{0}, std::chrono::milliseconds{1 << 30}));
}

std::optional<platform::WorkerEvent> Win32Workers::Wait(std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds{0});
    for (;;) {
        if (auto event = Ready()) return event;
        DWORD timeout = INFINITE;
        if (limit) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            timeout = static_cast<DWORD>(left.count());
        } else {
            bool running = false;
            for (const auto& worker : m_workers) running = running || (worker && !worker->outEnded);
            if (!running) return std::nullopt;
        }
        HANDLE waits[2] = {m_output.Posted(), m_wake};
        const DWORD count = m_wake != nullptr ? 2 : 1;
        const DWORD waited = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
        if (waited == WAIT_OBJECT_0 + 1) {
            m_wake = nullptr;  // told once; the signal stays held
            return std::nullopt;
        }
        if (waited == WAIT_TIMEOUT) return std::nullopt;
        if (waited != WAIT_OBJECT_0) return std::nullopt;
    }
}

void Win32Workers::Signal(int signal) {
    if (signal <= 0 || signal > 255) return;
    const auto byte = static_cast<unsigned char>(signal);
    for (const auto& worker : m_workers) {
        if (!worker || ::WaitForSingleObject(worker->process.get(), 0) != WAIT_TIMEOUT) continue;
        DWORD written = 0;
        ::WriteFile(worker->signals.get(), &byte, 1, &written, nullptr);
    }
}

}  // namespace zel::win32
