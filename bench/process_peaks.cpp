// vela_process_peaks: runs a command and reports, for it and for every process it starts (their
// threads belong to them), the peak resident set, the command line and when it started and ended.
// The peak is the kernel's own high-water mark (VmHWM of /proc/PID/status), read when the process
// exits, before its memory is released: the command's own figure does not include its children,
// unlike the wait4 rusage that /usr/bin/time reports. Processes are followed with ptrace, which
// stops each one only when it starts, executes a program and exits.
//
// Usage: vela_process_peaks REPORT -- COMMAND [ARG...]
// Writes one line per process to the file REPORT, the command's first:
//   <pid> <parent pid> <peak KiB> <start ms> <end ms> <command line>
// (start and end in milliseconds from the command's start; a process is taken to start when it is
// forked, and its command line is the one of its last program).
// and exits with the command's exit status (128 + signal when it was killed).
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Process {
    pid_t parent = 0;
    double startedMs = 0;
    double endedMs = 0;
    long peakKib = -1;
    std::string commandLine;
};

double NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The process's arguments, separated by blanks.
std::string CommandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    for (char &c : text) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return text;
}

// VmHWM of the process in KiB; -1 when it cannot be read.
long PeakKibOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

[[noreturn]] void RunTraced(char **argv) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        perror("vela_process_peaks: ptrace");
        _exit(127);
    }
    raise(SIGSTOP);  // the tracer sets its options before the command starts
    execvp(argv[0], argv);
    perror("vela_process_peaks: exec");
    _exit(127);
}

constexpr long kOptions = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC |
                          PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;

// Follows the command and its descendants until all have ended; returns the command's status.
int Follow(pid_t root, std::map<pid_t, Process> *processes, std::vector<pid_t> *order) {
    int rootStatus = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            return rootStatus;  // ECHILD: nothing left to follow
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == root) {
                rootStatus = status;
            }
            continue;
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        const int event = status >> 16;
        int deliver = 0;
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK) {
            unsigned long child = 0;
            ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child);
            Process &started = (*processes)[static_cast<pid_t>(child)];
            started.parent = pid;
            started.startedMs = NowMs();
            order->push_back(static_cast<pid_t>(child));
        } else if (event == PTRACE_EVENT_EXEC) {
            (*processes)[pid].commandLine = CommandLineOf(pid);
        } else if (event == PTRACE_EVENT_EXIT) {
            Process &ended = (*processes)[pid];
            ended.peakKib = PeakKibOf(pid);
            ended.endedMs = NowMs();
            if (ended.commandLine.empty()) {
                ended.commandLine = CommandLineOf(pid);
            }
        } else if (event == 0 && WSTOPSIG(status) != SIGSTOP && WSTOPSIG(status) != SIGTRAP) {
            deliver = WSTOPSIG(status);  // a signal for the process itself: pass it on
        }
        if (pid == root && processes->count(root) == 0) {
            (*processes)[root].startedMs = NowMs();
            order->insert(order->begin(), root);
            ptrace(PTRACE_SETOPTIONS, root, nullptr, reinterpret_cast<void *>(kOptions));
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: vela_process_peaks REPORT -- COMMAND [ARG...]\n");
        return 2;
    }
    FILE *report = fopen(argv[1], "we");
    if (report == nullptr) {
        perror("vela_process_peaks: report");
        return 2;
    }
    const pid_t root = fork();
    if (root < 0) {
        perror("vela_process_peaks: fork");
        return 2;
    }
    if (root == 0) {
        RunTraced(argv + 3);
    }
    std::map<pid_t, Process> processes;
    std::vector<pid_t> order;
    const int status = Follow(root, &processes, &order);
    const double origin = processes[root].startedMs;
    for (pid_t pid : order) {
        const Process &p = processes[pid];
        fprintf(report, "%d %d %ld %.1f %.1f %s\n", pid, p.parent, p.peakKib, p.startedMs - origin,
                p.endedMs - origin, p.commandLine.c_str());
    }
    if (fclose(report) != 0) {
        perror("vela_process_peaks: report");
        return 2;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
