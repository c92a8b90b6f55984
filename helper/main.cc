// nelvo-ks-helper: the kill switch's fixed root helper.
//
// Started as root through `sudo -n` or `pkexec`. It only ever runs rule sets
// that it builds itself from validated parameters, with bash reading the
// script on its standard input; it never runs text it is given. Nothing is
// taken from its environment except the id of the user who asked for the
// elevation (PKEXEC_UID / SUDO_UID), which `install` checks the account
// name against.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/services/platform_vpn/linux/linux_kill_switch_helper_args.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_scripts.h"

namespace {

using nelvo::LinuxKillSwitchHelperArgs;
using nelvo::LinuxKillSwitchHelperRequest;
using nelvo::LinuxKillSwitchScripts;
using Operation = LinuxKillSwitchHelperRequest::Operation;

constexpr const char* kFixedPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr int kInvalidParameter = 2;

void diag(const std::string& line) { std::fprintf(stderr, "nelvo-ks-helper: %s\n", line.c_str()); }

std::string errnoText() { return std::strerror(errno); }

std::optional<std::string> firstExecutable(std::initializer_list<const char*> candidates) {
  for (const char* c : candidates)
    if (::access(c, X_OK) == 0) return std::string(c);
  return std::nullopt;
}

void closeInheritedDescriptors() {
  // Everything above stderr; the helper opens nothing the child should see.
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) ::close(fd);
}

int statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 1;
}

// Runs `argv` (argv[0] an absolute path) with a fixed environment; `input`
// (when given) is its standard input. Standard output and error pass through.
int runProgram(const std::vector<std::string>& argv, const std::string* input, bool stdoutToStderr) {
  int pipefd[2] = {-1, -1};
  if (input && ::pipe2(pipefd, O_CLOEXEC) != 0) {
    diag("cannot create a pipe: " + errnoText());
    return 1;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char* envp[] = {const_cast<char*>(kFixedPath), const_cast<char*>("LC_ALL=C"), nullptr};

  pid_t pid = ::fork();
  if (pid < 0) {
    diag("cannot fork: " + errnoText());
    if (input) {
      ::close(pipefd[0]);
      ::close(pipefd[1]);
    }
    return 1;
  }
  if (pid == 0) {
    if (input) {
      ::dup2(pipefd[0], STDIN_FILENO);
    } else {
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, STDIN_FILENO);
    }
    if (stdoutToStderr) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    closeInheritedDescriptors();
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(args[0], args.data(), envp);
    std::fprintf(stderr, "nelvo-ks-helper: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  if (input) {
    ::close(pipefd[0]);
    const char* p = input->data();
    size_t left = input->size();
    while (left > 0) {
      ssize_t n = ::write(pipefd[1], p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // the shell ended early; its status tells why
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::close(pipefd[1]);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      diag("cannot wait for the child: " + errnoText());
      return 1;
    }
  }
  return statusOf(wstatus);
}

int runScript(const std::string& script) {
  auto bash = firstExecutable({"/usr/bin/bash", "/bin/bash"});
  if (!bash) {
    diag("bash not found");
    return 1;
  }
  return runProgram({*bash, "--noprofile", "--norc", "-s"}, &script, false);
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ensureDirectory(const char* path, mode_t mode) {
  struct stat st {};
  if (::stat(path, &st) == 0) return S_ISDIR(st.st_mode);
  return ::mkdir(path, mode) == 0;
}

// Copies this program to the fixed install path: a private temporary file in
// the same directory, root-owned, 0755, synced, then renamed over the target.
bool installSelf() {
  const std::string target = LinuxKillSwitchHelperArgs::kInstalledHelperPath;
  int src = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (src < 0) {
    diag("cannot read the helper program: " + errnoText());
    return false;
  }
  if (!ensureDirectory("/usr/local/bin", 0755)) {
    diag("cannot create /usr/local/bin: " + errnoText());
    ::close(src);
    return false;
  }
  std::string tmp = "/usr/local/bin/.nelvo-ks-helper.XXXXXX";
  int dst = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (dst < 0) {
    diag("cannot create a temporary file in /usr/local/bin: " + errnoText());
    ::close(src);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(dst, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(src);
  ok = ok && ::fchown(dst, 0, 0) == 0 && ::fchmod(dst, 0755) == 0 && ::fsync(dst) == 0;
  ok = (::close(dst) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    diag("cannot install " + target + ": " + errnoText());
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The user id of the account that asked for the elevation.
std::optional<uid_t> requestingUid(const std::string& pkexecUid, const std::string& sudoUid) {
  const std::string& v = !pkexecUid.empty() ? pkexecUid : sudoUid;
  if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long n = std::strtoul(v.c_str(), nullptr, 10);
  if (n > 0xFFFFFFFEul) return std::nullopt;
  return static_cast<uid_t>(n);
}

bool installDropIn(const std::string& account) {
  const std::string target = LinuxKillSwitchHelperArgs::kSudoersDropInPath;
  if (!ensureDirectory("/etc/sudoers.d", 0750)) {
    diag("cannot create /etc/sudoers.d: " + errnoText());
    return false;
  }
  // sudo skips files whose names contain a dot, so the temporary file is
  // never read as a rule while it is being written.
  std::string tmp = "/etc/sudoers.d/.nelvo-killswitch.XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    diag("cannot create a temporary file in /etc/sudoers.d: " + errnoText());
    return false;
  }
  const std::string rule = "# NelvoVPN kill switch: " + account + " may run the fixed root helper.\n" + account +
                           " ALL=(root) NOPASSWD: " + LinuxKillSwitchHelperArgs::kInstalledHelperPath + "\n";
  bool ok = writeAll(fd, rule.data(), rule.size()) && ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, 0440) == 0 &&
            ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    diag("cannot write the sudo rule: " + errnoText());
    ::unlink(tmp.c_str());
    return false;
  }
  if (auto visudo = firstExecutable({"/usr/sbin/visudo", "/sbin/visudo"})) {
    int status = runProgram({*visudo, "-c", "-q", "-f", tmp}, nullptr, true);
    if (status != 0) {
      diag("visudo rejected the sudo rule (exit " + std::to_string(status) + "); not installed");
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0 || ::chmod(target.c_str(), 0440) != 0) {
    diag("cannot install " + target + ": " + errnoText());
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

int install(const std::string& account, const std::string& pkexecUid, const std::string& sudoUid) {
  if (::geteuid() != 0) {
    diag("install needs root rights");
    return 1;
  }
  if (!installSelf()) return 1;
  if (!LinuxKillSwitchHelperArgs::isPortableAccountName(account)) {
    diag(account.empty() ? "no sudo rule: empty account name" : "no sudo rule: invalid account name");
    return 1;
  }
  auto uid = requestingUid(pkexecUid, sudoUid);
  if (!uid) {
    diag("no sudo rule: the requesting user is unknown (neither PKEXEC_UID nor SUDO_UID is set)");
    return 1;
  }
  struct passwd* pw = ::getpwnam(account.c_str());
  if (!pw) {
    diag("no sudo rule: no account named " + account);
    return 1;
  }
  if (pw->pw_uid != *uid) {
    diag("no sudo rule: " + account + " is not the user who asked for the elevation");
    return 1;
  }
  if (!installDropIn(account)) return 1;
  std::printf("nelvo-ks-helper: installed %s and the sudo rule for %s\n", LinuxKillSwitchHelperArgs::kInstalledHelperPath,
              account.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The only values taken from the environment; everything else is cleared
  // before anything runs.
  const char* pk = std::getenv("PKEXEC_UID");
  const char* su = std::getenv("SUDO_UID");
  const std::string pkexecUid = pk ? pk : "";
  const std::string sudoUid = su ? su : "";
  ::clearenv();
  ::umask(077);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto parsed = LinuxKillSwitchHelperArgs::parse(args);
  if (!parsed.request) {
    diag(parsed.error);
    return kInvalidParameter;
  }
  const LinuxKillSwitchHelperRequest& req = *parsed.request;
  switch (req.operation) {
    case Operation::check:
      if (::geteuid() == 0) {
        std::printf("nelvo-ks-helper: ready (running as root)\n");
        return 0;
      }
      std::printf("nelvo-ks-helper: not running as root\n");
      return 1;
    case Operation::install:
      return install(req.accountName, pkexecUid, sudoUid);
    case Operation::apply:
    case Operation::remove: {
      if (::geteuid() != 0) {
        // Without root the removal script would report "nothing to delete"
        // and succeed; refuse instead of reporting a false success.
        diag(std::string(req.operation == Operation::apply ? "apply" : "remove") + " needs root rights");
        return 1;
      }
      std::string script = LinuxKillSwitchScripts::buildScript(req.backend, req.inputs);
      if (req.debug) script += LinuxKillSwitchScripts::debugListing(req.backend);
      std::fflush(stdout);
      return runScript(script);
    }
  }
  return kInvalidParameter;
}
