// Launch benchmark of the real program against a bare gtkmm-3.0 window of the
// same size (bin/bench/bare_gtk_window) started in the same run: time from
// starting each to its first drawn frame, the processor time it spent until
// then, and the resident memory of the idle window, all for the whole
// process. Needs an X display (run it under tests/ui/with_display.sh).
//
//   launch_bench [pairs] [idle-seconds]     (defaults 8 and 3)
//
// Each pair starts both programs one after the other, in alternating order,
// under the one display; the first pair is dropped (the first GTK client on
// a fresh display probes GL). Every start gets a fresh private HOME and XDG
// folders. Targets (medians): launch to first frame at most 1.2 x the bare
// window's; idle RSS at most the bare window's + 15 MB. Exits non-zero on a
// miss.
//
// The first frame is the moment the program's window is mapped and shows
// pixels (an unpainted X window reads back as zero).
//
// It starts the loopback program tree the test build makes
// (<build>/tests/loopback_app/nelvovpn): the same program, but its requests
// go to a refused port on this machine instead of the service.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_gate.h"

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// <build>/bin/bench, where this program and the bare window are.
std::string benchDir() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/'));
}

std::string programPath() {
  // <build>/bin/bench -> <build>/tests/loopback_app/nelvovpn
  std::string dir = benchDir();
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/tests/loopback_app/nelvovpn";
}

// Processor time of every thread of `pid` so far, in ms.
double processorMs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double ns = 0;
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
      double onCpu = 0;
      if (in >> onCpu) ns += onCpu;
    }
    closedir(dir);
  }
  return ns / 1e6;
}

std::optional<Window> windowOf(Display* d, pid_t pid) {
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  if (pidAtom == None) return std::nullopt;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      long value = *reinterpret_cast<long*>(data);
      XFree(data);
      XWindowAttributes a;
      if (value == pid && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 100)
        found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

bool painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return false;
  const int points[][2] = {{a.width / 2, a.height / 2}, {4, 4}, {a.width - 4, a.height - 4}, {a.width / 2, 40}};
  for (const auto& p : points) {
    XImage* image = XGetImage(d, w, p[0], p[1], 1, 1, AllPlanes, ZPixmap);
    if (!image) continue;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    if (pixel != 0) return true;
  }
  return false;
}

long statusKb(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

struct Run {
  double firstFrameMs = -1;
  double processorMs = -1;  // until the first frame
  long rssKb = -1;
  long pssKb = -1;
};

Run runOnce(Display* d, const std::string& program, int idleSeconds) {
  Run run;
  // A fresh private home and user folders: nothing a run before left, and
  // nothing of the user running the benchmark.
  char pattern[] = "/tmp/launch_bench.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return run;
  const std::string home = made;
  for (const char* sub : {"/home", "/data", "/config", "/cache"}) std::filesystem::create_directories(home + sub);
  double start = nowMs();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    setenv("HOME", (home + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    // The start-up's kill-switch removal must neither raise the authorisation
    // prompt nor, when run as root, install the root helper and its sudo rule
    // on the machine: a benchmark changes nothing outside its run.
    setenv("NELVO_SKIP_PKEXEC", "1", 1);
    setenv("NELVO_KS_SKIP_INSTALL", "1", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  while (nowMs() - start < 60000) {
    if (auto w = windowOf(d, pid); w && painted(d, *w)) {
      run.firstFrameMs = nowMs() - start;
      run.processorMs = processorMs(pid);
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::filesystem::remove_all(home);
      return run;
    }
    usleep(1000);
  }
  sleep(static_cast<unsigned>(idleSeconds));
  run.rssKb = statusKb(pid, "status", "VmRSS:");
  run.pssKb = statusKb(pid, "smaps_rollup", "Pss:");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(home);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

struct Series {
  std::vector<double> frames, processor, rss, pss;
  void add(const Run& r) {
    frames.push_back(r.firstFrameMs);
    processor.push_back(r.processorMs);
    rss.push_back(static_cast<double>(r.rssKb));
    pss.push_back(static_cast<double>(r.pssKb));
  }
  void print(const char* name) const {
    std::printf("%s: launch -> first frame median %.1f ms (min %.1f, max %.1f), processor time %.1f ms, "
                "idle RSS %.1f MB, PSS %.1f MB\n",
                name, median(frames), *std::min_element(frames.begin(), frames.end()),
                *std::max_element(frames.begin(), frames.end()), median(processor), median(rss) * 1024 / 1e6,
                median(pss) * 1024 / 1e6);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
  const int idle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "launch_bench: no X display (run it under tests/ui/with_display.sh)\n");
    return 2;
  }
  XSetErrorHandler(ignoreXErrors);
  const std::string program = programPath();
  const std::string bare = benchDir() + "/bare_gtk_window";
  for (const auto& p : {program, bare}) {
    if (access(p.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "launch_bench: %s is missing (build with the tests on)\n", p.c_str());
      return 2;
    }
  }
  nelvo::bench::Gates gates;
  Series ours, anchor;
  for (int i = 0; i < pairs; ++i) {
    // Alternating order, so that neither side always starts second.
    const bool bareFirst = i % 2 == 0;
    Run first = runOnce(d, bareFirst ? bare : program, idle);
    Run second = runOnce(d, bareFirst ? program : bare, idle);
    const Run& b = bareFirst ? first : second;
    const Run& p = bareFirst ? second : first;
    std::printf("pair %d%s: program %.1f ms (processor %.1f ms), RSS %ld KiB, PSS %ld KiB | bare %.1f ms "
                "(processor %.1f ms), RSS %ld KiB, PSS %ld KiB\n",
                i + 1, i == 0 ? " (dropped)" : "", p.firstFrameMs, p.processorMs, p.rssKb, p.pssKb, b.firstFrameMs,
                b.processorMs, b.rssKb, b.pssKb);
    std::fflush(stdout);
    if (p.firstFrameMs < 0 || b.firstFrameMs < 0) {
      gates.check(std::string("a first frame from ") + (p.firstFrameMs < 0 ? program : bare), false);
      XCloseDisplay(d);
      return gates.finish("launch_bench");
    }
    if (i == 0) continue;
    ours.add(p);
    anchor.add(b);
  }
  std::printf("pairs counted: %d, idle %d s\n", pairs - 1, idle);
  ours.print("program");
  anchor.print("bare gtkmm window");
  const double ratio = median(ours.frames) / median(anchor.frames);
  gates.atMost("launch -> first frame, program / bare window (medians)", ratio, 1.2, "x", 2,
               nelvo::bench::format("processor time %.2f x", median(ours.processor) / median(anchor.processor)));
  const double rssMb = (median(ours.rss) - median(anchor.rss)) * 1024 / 1e6;
  gates.atMost("idle RSS above the bare window (medians)", rssMb, 15, "MB", 1,
               nelvo::bench::format("PSS %.1f MB above", (median(ours.pss) - median(anchor.pss)) * 1024 / 1e6));
  XCloseDisplay(d);
  return gates.finish("launch_bench");
}
