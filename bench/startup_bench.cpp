// Start-up benchmark: starts a program again and again and measures the time from exec to its
// 322 x 422 main window being mapped, as the X server reports it (MapNotify on the root window,
// read as the event arrives), and the process's peak resident memory. Runs the settings window
// and the bare floor window alternately, so that both see the same machine state.
//
// usage: startup_bench [--launcher PROGRAM] VANDREL FLOOR DEMO_DIR [RUNS]
//        (needs DISPLAY; no window manager)
//
// With a launcher, each program is started as `PROGRAM VANDREL` (the Windows build: `wine
// vandrel.exe`); the launcher must exec the program in its own process, as Wine's loader does, so
// that the process timed, measured and ended is the program's.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int windowWidth = 322;
constexpr int windowHeight = 422;
constexpr int settleMs = 300;     // after mapping, before the process is ended (not timed)
constexpr int timeoutMs = 20000;  // a start that takes longer counts as failed

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Sample {
    double startMs;
    double peakKiB;
    double cpuMs;     // user and system time of the whole run, settling included
    double systemMs;  // the system's share of it
    double faults;    // minor page faults
};

bool isMainWindow(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.width == windowWidth && attributes.height == windowHeight;
}

// Waits for the MapNotify of the program's main window; returns its arrival time or -1.
double waitForMap(Display* display, double deadline) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (nowMs() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                const double at = nowMs();
                if (isMainWindow(display, event.xmap.window)) {
                    return at;
                }
            }
        }
        poll(&fd, 1, static_cast<int>(deadline - nowMs()) + 1);
    }
    return -1;
}

std::string launcher;  // empty: programs are started themselves

bool measure(Display* display, const std::string& program, const std::string& folder,
             Sample& sample) {
    XSync(display, True);  // drop events of earlier runs
    const double start = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        if (launcher.empty()) {
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        } else {
            execl(launcher.c_str(), launcher.c_str(), program.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    const double mapped = waitForMap(display, start + timeoutMs);
    if (mapped >= 0) {
        usleep(settleMs * 1000);
    }
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (mapped < 0) {
        std::fprintf(stderr, "%s: no main window mapped\n", program.c_str());
        return false;
    }
    const auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    sample = {mapped - start, static_cast<double>(usage.ru_maxrss),
              ms(usage.ru_utime) + ms(usage.ru_stime), ms(usage.ru_stime),
              static_cast<double>(usage.ru_minflt)};
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1) + 0.5)];
}

struct Series {
    std::string name;
    std::string program;
    std::vector<double> times{}, peaks{}, cpu{}, system{}, faults{};
};

void print(const Series& s) {
    std::printf(
        "%-8s start %6.1f ms (p10 %.1f, p90 %.1f)   peak RSS %6.0f KiB (min %.0f, max %.0f)"
        "   CPU %5.1f ms (p10 %.1f, p90 %.1f, system %.1f)   page faults %.0f\n",
        s.name.c_str(), median(s.times), percentile(s.times, 0.1), percentile(s.times, 0.9),
        median(s.peaks), *std::min_element(s.peaks.begin(), s.peaks.end()),
        *std::max_element(s.peaks.begin(), s.peaks.end()), median(s.cpu), percentile(s.cpu, 0.1),
        percentile(s.cpu, 0.9), median(s.system), median(s.faults));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 2 && std::string(argv[1]) == "--launcher") {
        launcher = argv[2];
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [--launcher PROGRAM] VANDREL FLOOR DEMO_DIR [RUNS]\n",
                     argv[0]);
        return 2;
    }
    const int runs = argc > 4 ? std::atoi(argv[4]) : 30;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X display; run under xvfb-run\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::string runtime = "/tmp/vandrel-bench-XXXXXX";
    if (mkdtemp(runtime.data()) != nullptr) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    Series series[] = {{"vandrel", argv[1]}, {"floor", argv[2]}};
    const std::string folder = argv[3];
    Sample sample{};
    for (Series& s : series) {  // warm-up: font caches, page cache
        if (!measure(display, s.program, folder, sample)) {
            return 1;
        }
    }
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            Series& s = series[(run + k) % 2];  // alternate which goes first
            if (!measure(display, s.program, folder, sample)) {
                return 1;
            }
            s.times.push_back(sample.startMs);
            s.peaks.push_back(sample.peakKiB);
            s.cpu.push_back(sample.cpuMs);
            s.system.push_back(sample.systemMs);
            s.faults.push_back(sample.faults);
        }
    }
    std::printf(
        "%d runs each, exec to main window mapped (X server MapNotify), peak resident memory\n",
        runs);
    for (const Series& s : series) {
        print(s);
    }
    std::printf("ratio vandrel/floor: start %.3f, peak RSS %.3f, CPU %.3f (goal: %s)\n",
                median(series[0].times) / median(series[1].times),
                median(series[0].peaks) / median(series[1].peaks),
                median(series[0].cpu) / median(series[1].cpu),
                // Under Wine the start counts; the Linux build is held to its CPU time too.
                launcher.empty() ? "start and CPU within 1.05, memory within 1.10"
                                 : "start and memory within 1.10");
    XCloseDisplay(display);
    rmdir(runtime.c_str());
    return 0;
}
