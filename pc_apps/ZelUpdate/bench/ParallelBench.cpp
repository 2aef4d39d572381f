// zel_parallel_bench: what updating several programmers at once costs against updating one.
// Runs in the QEMU guest as its only program (tools/bench-parallel.sh), with zelupdate-cli
// beside it: four emulated programmers behind /dev/uhid, each sending at most one report per
// millisecond (a full-speed device), all starting one version behind. Each round times
// `zelupdate-cli update --device <node> --yes --json` on the first programmer, then
// `zelupdate-cli update --all --yes --json` on all four, the programmers put back one version
// behind before each run. Prints each round and the medians, and their ratio.
//   zel_parallel_bench [--rounds=N] [--programmers=N] [--everywhere]
// The device threads run first (SCHED_FIFO) on CPU 0, so that they take each report the moment
// it is written, as hardware would. zelupdate-cli and its workers run as ordinary processes on
// CPU 0 as well (as in the kernel stage's tests), or with --everywhere on every CPU of the
// guest, the device threads then spread over the CPUs, programmer n on CPU n modulo their
// number. A run that lost reports (a starved drain overflows hidraw's ring of 64, a device
// thread that falls behind lets uhid drop output reports) fails, which its exit code shows.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "platform/linux/UhidProgrammer.h"

extern char** environ;

namespace {

using namespace zel;

// zelupdate-cli beside this program, stdout to /dev/null; its exit code, or -1.
int RunCli(const std::vector<std::string>& arguments) {
    const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zelupdate-cli").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> line{program};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : line) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int count = 4;
    bool everywhere = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--programmers=", 14) == 0) count = std::max(2, std::atoi(argv[i] + 14));
        if (std::strcmp(argv[i], "--everywhere") == 0) everywhere = true;
    }

    // The device threads (created below) inherit this thread's policy and CPU; zelupdate-cli,
    // started from this thread, runs as an ordinary process on CPU 0 or on every CPU.
    cpu_set_t every;
    ::sched_getaffinity(0, sizeof every, &every);
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    ::sched_setaffinity(0, sizeof first, &first);
    const sched_param device{10};
    ::sched_setscheduler(0, SCHED_FIFO, &device);

    emu::RealClock clock;
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    const ContentsBuffer older = emu::MakeStartContents(setup);
    std::vector<std::unique_ptr<UhidProgrammer>> programmers;
    std::vector<std::string> nodes;
    for (int n = 0; n < count; ++n) {
        if (everywhere) {
            cpu_set_t one;
            CPU_ZERO(&one);
            int cpu = -1;
            for (int i = 0, seen = 0; i < CPU_SETSIZE && cpu < 0; ++i)
                if (CPU_ISSET(i, &every) && seen++ == n % CPU_COUNT(&every)) cpu = i;
            CPU_SET(cpu, &one);
            ::sched_setaffinity(0, sizeof one, &one);  // the device thread Plug starts inherits it
        }
        auto programmer = std::make_unique<UhidProgrammer>(clock, setup);
        programmer->SetUsbIdentity("QFP-B" + std::to_string(n), "usb-zel-bench-" + std::to_string(n) + "/input0");
        if (!programmer->Plug()) {
            std::printf("bench: cannot plug a programmer: %s\n", programmer->Error().c_str());
            return 1;
        }
        nodes.push_back(programmer->WaitForHidrawNode(2000));
        programmers.push_back(std::move(programmer));
    }
    const sched_param ordinary{};
    ::sched_setscheduler(0, SCHED_OTHER, &ordinary);
    if (everywhere) ::sched_setaffinity(0, sizeof every, &every);

    // Wall time; the CPU time of zelupdate-cli and its workers, and of this process (the
    // emulated programmers' device threads), printed with it.
    const auto timed = [&](const std::vector<std::string>& arguments, double& seconds) {
        for (const auto& programmer : programmers) programmer->SetContents(older);
        const double utility = CpuSeconds(RUSAGE_CHILDREN);
        const double devices = CpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const int code = RunCli(arguments);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("bench:   %-7s wall %.3f s, CPU of zelupdate-cli %.3f s, of the device threads %.3f s, exit %d\n",
                    arguments[1] == "--all" ? "--all" : "--device", seconds, CpuSeconds(RUSAGE_CHILDREN) - utility,
                    CpuSeconds(RUSAGE_SELF) - devices, code);
        return code;
    };
    std::printf("bench: %d programmers, one report per ms each, %d CPUs in the guest, zelupdate-cli on %s\n", count,
                CPU_COUNT(&every), everywhere ? "every CPU" : "CPU 0 with the device threads");
    std::vector<double> one;
    std::vector<double> all;
    bool failed = false;
    for (int round = 0; round < rounds; ++round) {
        double a = 0;
        double b = 0;
        const int codeOne = timed({"update", "--device", nodes[0], "--yes", "--json"}, a);
        const int codeAll = timed({"update", "--all", "--yes", "--json"}, b);
        std::printf("bench: round %d: update --device %.3f s (exit %d), update --all %.3f s (exit %d), ratio %.3f\n",
                    round + 1, a, codeOne, b, codeAll, b / a);
        failed = failed || codeOne != 0 || codeAll != 0;
        one.push_back(a);
        all.push_back(b);
    }
    std::printf("bench: median update --device %.3f s, update --all (%d) %.3f s, ratio %.3f\n", Median(one), count,
                Median(all), Median(all) / Median(one));
    return failed ? 1 : 0;
}
