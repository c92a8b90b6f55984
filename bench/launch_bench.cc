// Launch benchmark of the real program: time from starting `nelvovpn` to its
// first drawn frame, and the resident memory of the idle window, both for the
// whole process. Needs an X display (run it under tests/ui/with_display.sh).
//
//   launch_bench [runs] [idle-seconds]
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
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

std::string programPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  // <build>/bin/bench/launch_bench -> <build>/tests/loopback_app/nelvovpn
  std::string dir = self.substr(0, self.rfind('/'));
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/tests/loopback_app/nelvovpn";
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
  long rssKb = -1;
  long pssKb = -1;
};

Run runOnce(Display* d, const std::string& program, int idleSeconds) {
  Run run;
  double start = nowMs();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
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
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return run;
    usleep(1000);
  }
  sleep(static_cast<unsigned>(idleSeconds));
  run.rssKb = statusKb(pid, "status", "VmRSS:");
  run.pssKb = statusKb(pid, "smaps_rollup", "Pss:");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  int idle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "launch_bench: no X display (run it under tests/ui/with_display.sh)\n");
    return 2;
  }
  XSetErrorHandler(ignoreXErrors);
  const std::string program = programPath();
  if (access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "launch_bench: %s is missing (build with the tests on)\n", program.c_str());
    return 2;
  }
  std::vector<double> frames, rss, pss;
  for (int i = 0; i < runs; ++i) {
    Run r = runOnce(d, program, idle);
    std::printf("run %d: first frame %.1f ms, idle RSS %ld KiB, PSS %ld KiB\n", i + 1, r.firstFrameMs, r.rssKb,
                r.pssKb);
    if (r.firstFrameMs < 0) {
      std::fprintf(stderr, "launch_bench: no frame from %s\n", program.c_str());
      return 1;
    }
    frames.push_back(r.firstFrameMs);
    rss.push_back(static_cast<double>(r.rssKb));
    pss.push_back(static_cast<double>(r.pssKb));
  }
  std::printf("launch-to-first-frame median: %.1f ms (min %.1f, max %.1f, %d runs)\n", median(frames),
              *std::min_element(frames.begin(), frames.end()), *std::max_element(frames.begin(), frames.end()),
              runs);
  std::printf("idle window RSS median: %.1f MiB (PSS %.1f MiB) after %d s\n", median(rss) / 1024.0,
              median(pss) / 1024.0, idle);
  XCloseDisplay(d);
  return 0;
}
