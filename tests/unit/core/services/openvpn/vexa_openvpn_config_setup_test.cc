// The engine's working files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/utils/app_logger.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// The sanitiser works from a list of allowed directives, so an unknown word such as
// "updates-are-fine" goes too. Upper case, leading dashes and quotes must not hide a directive. A
// block is kept or dropped as a whole: "down" inside <ca> is data and stays, while <up> and
// <connection> vanish with their bodies.
TEST(OpenVpnProfileSanitiser, DropsEverythingOffTheListAndKeepsAllowedLinesByteForByte) {
  const std::string input =
      "client\r\n"
      "dev tun\r\n"
      "  UP /bin/evil\r\n"
      "--down /bin/evil\n"
      "\"up\" /bin/evil\n"
      "route-up /x\n"
      "management 127.0.0.1 7505\n"
      "Management-Hold\n"
      "status /tmp/status 1\n"
      "status-version 2\n"
      "script-security 3\n"
      "setenv opt block-outside-dns\n"
      "plugin /tmp/evil.so\n"
      "log-append /home/u/.bashrc\n"
      "writepid /tmp/pid\n"
      "config /tmp/other.ovpn\n"
      "cd /tmp\n"
      "iproute /tmp/evil-ip\n"
      "# up /commented/out\n"
      "; down /also/comment\n"
      "remote vpn.example.com 1194 udp\r\n"
      "updates-are-fine yes\n"
      "<ca>\n"
      "-----BEGIN CERTIFICATE-----\n"
      "down\n"
      "-----END CERTIFICATE-----\n"
      "</ca>\n"
      "<up>\n"
      "#!/bin/sh\n"
      "rm -rf ~\n"
      "</up>\n"
      "<connection>\n"
      "remote b.example.com 443 tcp\n"
      "up /bin/evil\n"
      "</connection>\n"
      "\tverb 4 \r\n";
  // Kept lines retain their own line ends, so CRLF and LF stay mixed, and the tab and trailing
  // blank around "verb 4" survive.
  const std::string expected =
      "client\r\n"
      "dev tun\r\n"
      "# up /commented/out\n"
      "; down /also/comment\n"
      "remote vpn.example.com 1194 udp\r\n"
      "<ca>\n"
      "-----BEGIN CERTIFICATE-----\n"
      "down\n"
      "-----END CERTIFICATE-----\n"
      "</ca>\n"
      "\tverb 4 \r\n";
  EXPECT_EQ(VexaOpenVpnConfigSetup::_sanitizeProfile(input), expected);
  // Counts what is left after sanitising: the input has two remotes, but the one for b.example.com
  // goes with its <connection> block.
  EXPECT_EQ(VexaOpenVpnConfigSetup::countRemotes(input), 1);
}

// Puts each directive between two allowed lines. The dropped line takes its own line feed with it,
// so no blank line is left behind and the neighbours stay intact.
TEST(OpenVpnProfileSanitiser, EveryDroppedDirectiveIsDropped) {
  for (const char* d : {"up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "auth-user-pass-verify",
                        "client-connect", "client-disconnect", "learn-address", "plugin", "setenv", "setenv-safe", "cd",
                        "chroot", "log", "log-append", "writepid", "config", "daemon", "status", "management",
                        "management-query-passwords", "management-client-auth"}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(VexaOpenVpnConfigSetup::_sanitizeProfile(std::string("client\n") + d + " x\nremote a 1"),
              "client\nremote a 1");
  }
  // A profile without line feed at the end keeps that form.
  EXPECT_EQ(VexaOpenVpnConfigSetup::_sanitizeProfile("remote a 1"), "remote a 1");
  // Nothing usable is an error, never an empty profile.
  EXPECT_THROW(VexaOpenVpnConfigSetup::_sanitizeProfile(""), std::runtime_error);
  // The input is not empty here, but its single line is dropped, which counts as nothing usable
  // too.
  EXPECT_THROW(VexaOpenVpnConfigSetup::_sanitizeProfile("up x\n"), std::runtime_error);
}

// An alias becomes part of a file name, so whatever it contains must map to one plain path
// component. The list covers parent steps, separators of both kinds, an empty name, a control
// character, a non-ASCII letter and 300 characters that must shrink to at most 64.
TEST(OpenVpnAliasMapping, HostileAliasesStayInsideTheProfileDirectory) {
  TempDir dir;
  VexaOpenVpnConfigSetup setup(dir.path());
  const std::regex safe("[A-Za-z0-9._-]{1,64}");
  // The explicit length of 3 keeps the NUL inside the last string of this line's list; without it
  // the alias would end at "a".
  const std::vector<std::string> aliases = {"../../x", "a/b", ".", "..", std::string(300, 'z'), "", "/etc/passwd",
                                            "a\\b", "..\\..\\x", "de fra\n01", "\xc3\xa4", std::string("a\0b", 3),
                                            "../", "....", "-rf"};
  std::vector<std::string> stems;
  for (const auto& alias : aliases) {
    SCOPED_TRACE(alias);
    const std::string stem = VexaOpenVpnConfigSetup::safeFileStem(alias);
    EXPECT_TRUE(std::regex_match(stem, safe)) << stem;
    EXPECT_NE(stem, ".");
    EXPECT_NE(stem, "..");
    const fs::path p = setup.profilePathFor(alias);
    EXPECT_EQ(p.parent_path(), fs::path(dir.path()));
    // Compares again with links and dots resolved. The weak form is needed because the profile has
    // not been written yet at this point.
    EXPECT_EQ(fs::weakly_canonical(p).parent_path(), fs::weakly_canonical(dir.path()));
    stems.push_back(stem);
    // Writing it creates exactly one file directly in the directory.
    platform::runTask(setup.createConfigFile(alias, "client\nremote a 1\n"));
    EXPECT_TRUE(fs::exists(p));
  }
  // Distinct aliases stay distinct.
  std::sort(stems.begin(), stems.end());
  // After sorting, equal stems would be neighbours, so finding no equal pair means no two aliases
  // share a file and overwrite each other's profile.
  EXPECT_EQ(std::adjacent_find(stems.begin(), stems.end()), stems.end());
  // Plain aliases are kept as they are; the mapped ones differ from a plain look-alike.
  EXPECT_EQ(VexaOpenVpnConfigSetup::safeFileStem("de-fra-01.udp"), "de-fra-01.udp");
  // Merely replacing bad characters with "_" would turn both into "a_b"; the mapped name has to
  // carry something more to stay distinct.
  EXPECT_NE(VexaOpenVpnConfigSetup::safeFileStem("a/b"), VexaOpenVpnConfigSetup::safeFileStem("a_b"));
  std::size_t files = 0;
  // The recursive walk counts directories and leftover temporary files as well, so a total equal
  // to the 15 aliases shows that each made one entry and no more.
  for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) ++files;
  EXPECT_EQ(files, aliases.size());
}

// A profile may hold keys, so narrowing its mode after writing would leave a moment in which
// others could read it. The hook looks at the temporary file just before it is renamed over the
// target.
TEST(OpenVpnWorkingFiles, ProfileIsPrivateFromTheMomentItExists) {
  TempDir dir;
  VexaOpenVpnConfigSetup setup(dir.path());
  const std::string target = setup.profilePathFor("de-fra-01");
  // An older profile with wide rights is replaced, not reused.
  writeText(target, "old");
  ::chmod(target.c_str(), 0644);
  // With an empty umask the mode seen is the one the code asked for; a usual mask such as 022 or
  // 077 could hide a request that is too wide.
  const mode_t oldMask = ::umask(0);
  std::vector<mode_t> seen;
  platform::setBeforeRenameHookForTests([&](const std::string& temp) {
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    seen.push_back(st.st_mode & 07777);
    // The temporary file has to lie in the target's directory, as a rename replaces the target
    // atomically only within one file system.
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path()));
  });
  const std::string path = platform::runTask(setup.createConfigFile("de-fra-01", "client\nup /bin/evil\nremote a 1\nverb 3\n"));
  platform::setBeforeRenameHookForTests(nullptr);
  ::umask(oldMask);
  EXPECT_EQ(path, target);
  // Proves that the hook ran; without this check the mode test inside it could be passed over
  // unnoticed.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], 0600u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readAll(path), "client\nremote a 1\nverb 3\n");
}

// The parent directory does not exist, so the write must fail, and the exception has to pass
// through the task rather than let the caller go on without a profile.
TEST(OpenVpnWorkingFiles, ProfileWriteFailureReachesTheCaller) {
  VexaOpenVpnConfigSetup setup("/nonexistent-nelvo-dir/profiles");
  EXPECT_THROW(platform::runTask(setup.createConfigFile("x", "client\nremote a 1\n")), std::runtime_error);
}

// Wiping takes files in the directory whose names end in "-auth.txt", plus the one path handed in,
// even if that lies elsewhere. A directory with such a name stays, and a link is removed without
// touching its target.
TEST(OpenVpnWorkingFiles, WipeRemovesOnlyAuthFiles) {
  TempDir dir;
  VexaOpenVpnConfigSetup setup(dir.path());
  const std::string d = dir.path() + "/";
  writeText(d + "a-auth.txt", "alice\nsecret");
  writeText(d + "b-auth.txt", "bob\nsecret");
  writeText(d + "de.ovpn", "client\n");
  fs::create_directory(d + "dir-auth.txt");
  TempDir outside;
  writeText(outside.path() + "/keep.txt", "precious");
  fs::create_symlink(outside.path() + "/keep.txt", d + "link-auth.txt");
  writeText(outside.path() + "/named-auth.txt", "carol\nsecret");

  platform::runTask(setup.wipeAuthFiles(outside.path() + "/named-auth.txt"));
  EXPECT_FALSE(fs::exists(d + "a-auth.txt"));
  EXPECT_FALSE(fs::exists(d + "b-auth.txt"));
  EXPECT_FALSE(fs::exists(outside.path() + "/named-auth.txt"));
  // Looks at the link itself. Plain exists() follows it, so a link left behind with a missing
  // target would wrongly count as removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d + "link-auth.txt")));
  EXPECT_EQ(readAll(outside.path() + "/keep.txt"), "precious");
  EXPECT_TRUE(fs::exists(d + "de.ovpn"));
  EXPECT_TRUE(fs::is_directory(d + "dir-auth.txt"));
  // Without a path and with a missing directory it still succeeds.
  platform::runTask(setup.wipeAuthFiles(std::nullopt));
  VexaOpenVpnConfigSetup missing(dir.path() + "/gone");
  platform::runTask(missing.wipeAuthFiles(std::nullopt));
}

TEST(OpenVpnWorkingFiles, ClearLogsRemovesLogAndStatusFiles) {
  TempDir dir;
  VexaOpenVpnConfigSetup setup(dir.path());
  writeText(setup.logFilePath(), "old log");
  writeText(setup.statusFilePath(), "old status");
  writeText(dir.path() + "/x.ovpn", "client");
  platform::runTask(setup.clearOpenVpnLogs());
  EXPECT_FALSE(fs::exists(setup.logFilePath()));
  EXPECT_FALSE(fs::exists(setup.statusFilePath()));
  EXPECT_TRUE(fs::exists(dir.path() + "/x.ovpn"));
  platform::runTask(setup.clearOpenVpnLogs());  // nothing left: still fine
}

// Removal goes by the ".ovpn" ending, not by a record of what was written, so profiles left by a
// crash are taken too. "notes.ovpn.txt" ends differently and stays.
TEST(OpenVpnWorkingFiles, RemovingProfilesTakesEveryProfileAndNothingElse) {
  TempDir dir;
  VexaOpenVpnConfigSetup setup(dir.path());
  const std::string d = dir.path() + "/";
  writeText(d + "de-fra-01.ovpn", "client\n<tls-crypt>\nkey\n</tls-crypt>\n");
  writeText(d + "left-by-a-crash.ovpn", "client\n");
  writeText(setup.logFilePath(), "log");
  writeText(d + "notes.ovpn.txt", "kept");
  TempDir outside;
  writeText(outside.path() + "/keep.ovpn", "precious");
  fs::create_symlink(outside.path() + "/keep.ovpn", d + "link.ovpn");
  // Two plain profiles and the link make 3; the link counts as one removed entry although its
  // target is kept.
  EXPECT_EQ(setup.removeWorkingProfiles(), 3);
  EXPECT_FALSE(fs::exists(d + "de-fra-01.ovpn"));
  EXPECT_FALSE(fs::exists(d + "left-by-a-crash.ovpn"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d + "link.ovpn")));
  EXPECT_EQ(readAll(outside.path() + "/keep.ovpn"), "precious") << "a link's target is not ours";
  EXPECT_TRUE(fs::exists(setup.logFilePath()));
  EXPECT_TRUE(fs::exists(d + "notes.ovpn.txt"));
  EXPECT_EQ(setup.removeWorkingProfiles(), 0);
  VexaOpenVpnConfigSetup missing(dir.path() + "/gone");
  EXPECT_EQ(missing.removeWorkingProfiles(), 0);
}

// Each masked byte becomes one star, so the log keeps its length and the text after an echo keeps
// its position. For user name "bob" the arguments "Auth" "bob" with their quotes and blank take 6
// + 1 + 5 = 12 characters, hence 12 stars. A bytecount command is covered whole, 11 stars for
// "bytecount 2", while username and password keep their command word.
TEST(OpenVpnWorkingFiles, CredentialAndByteCountEchoesInOpenVpnsLogAreMaskedInPlace) {
  struct Case {
    const char* name;
    std::string log;
    std::string expected;
    // Number of echoes masked, not of bytes. The closing quote is the last one on the line: b'o\"b
    // has a quote inside, and stopping there would leave the rest of the name readable.
    int masked;
  } cases[] = {
      {"user name echo",
       "05:00:01 MANAGEMENT: CMD 'state on'\n05:00:02 MANAGEMENT: CMD 'username \"Auth\" \"bob\"'\n05:00:02 next\n",
       "05:00:01 MANAGEMENT: CMD 'state on'\n05:00:02 MANAGEMENT: CMD 'username ************'\n05:00:02 next\n", 1},
      {"quote inside the name, no line end",
       "MANAGEMENT: CMD 'username \"Auth\" \"b'o\\\"b\"'",
       "MANAGEMENT: CMD 'username ***************'", 1},
      {"asked twice", "CMD 'username \"Auth\" \"x\"'\nMANAGEMENT: CMD 'username \"Auth\" \"x\"'\nMANAGEMENT: CMD 'username \"Auth\" \"yy\"'\n",
       "CMD 'username \"Auth\" \"x\"'\nMANAGEMENT: CMD 'username **********'\nMANAGEMENT: CMD 'username ***********'\n", 2},
      {"byte-count requests, each",
       "05:00:01 MANAGEMENT: CMD 'bytecount 2'\n05:00:01 MANAGEMENT: CMD 'hold release'\n"
       "05:00:02 MANAGEMENT: CMD 'bytecount 2'\r\n",
       "05:00:01 MANAGEMENT: CMD '***********'\n05:00:01 MANAGEMENT: CMD 'hold release'\n"
       "05:00:02 MANAGEMENT: CMD '***********'\r\n",
       2},
      {"password, as openvpn echoes it", "MANAGEMENT: CMD 'password [...]'\n", "MANAGEMENT: CMD 'password *****'\n",
       1},
      {"a user name that reads like an echo is masked with its line",
       "MANAGEMENT: CMD 'username \"Auth\" \"MANAGEMENT: CMD 'bytecount\"'\n",
       "MANAGEMENT: CMD 'username ***********************************'\n", 1},
      {"other commands and unclosed echoes stay",
       "MANAGEMENT: CMD 'state on'\nMANAGEMENT: CMD 'bytecount\n", "MANAGEMENT: CMD 'state on'\nMANAGEMENT: CMD 'bytecount\n",
       0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    VexaOpenVpnConfigSetup setup(dir.path());
    writeText(setup.logFilePath(), c.log);
    EXPECT_EQ(setup.maskCommandEchoes(), c.masked) << c.name;
    EXPECT_EQ(readAll(setup.logFilePath()), c.expected) << c.name;
    // A second pass must not count stars as a new echo, so the call can be repeated on the same
    // log.
    EXPECT_EQ(setup.maskCommandEchoes(), 0) << c.name << ": masked once";
  }
}

// The co_return is never reached, but it makes this function a coroutine, so the exception goes
// into the Task instead of leaving the call directly.
platform::Task<platform::ProcessResult> failingStart(std::vector<std::string>) {
  throw platform::ProcessStartError("no ip here");
  co_return platform::ProcessResult{};
}

TEST(OpenVpnWorkingFiles, RouteCleanUpTouchesOnlyRoutesThroughOurDevice) {
  std::vector<std::string> probed;
  bool devicePresent = false;
  // These dependencies are shared by the whole process, and the functions set below capture local
  // variables by reference. Both must be cleared before the test returns.
  VexaOpenVpnService::Dependencies& engine = AppServices::current().engine;
  engine.networkDeviceProbe = [&](const std::string& name) {
    probed.push_back(name);
    return devicePresent;
  };
  std::vector<std::vector<std::string>> calls;
  engine.systemCommandRunner = [&](std::vector<std::string> argv) {
    calls.push_back(argv);
    // Exit code 2 stands for a route that is already gone. The clean-up has to take it as normal
    // and go on to the second route.
    return platform::ready(platform::ProcessResult{2, "", "RTNETLINK answers: No such process"});
  };
  // Without our device no route can go through it: no program is started.
  platform::runTask(VexaOpenVpnConfigSetup::clearConflictingRoutes());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(probed, (std::vector<std::string>{"nelvo0"}));

  devicePresent = true;
  platform::runTask(VexaOpenVpnConfigSetup::clearConflictingRoutes());
  ASSERT_EQ(calls.size(), 2u);
  // Only the file name is compared, so the command may be given with or without a directory.
  EXPECT_EQ(fs::path(calls[0][0]).filename(), "ip");
  EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 1, calls[0].end()),
            (std::vector<std::string>{"route", "del", "0.0.0.0/1", "dev", "nelvo0"}));
  EXPECT_EQ(std::vector<std::string>(calls[1].begin() + 1, calls[1].end()),
            (std::vector<std::string>{"route", "del", "128.0.0.0/1", "dev", "nelvo0"}));
  // A tool that cannot be started does not stop the second removal.
  int count = 0;
  engine.systemCommandRunner = [&](std::vector<std::string> argv) {
    ++count;
    return failingStart(std::move(argv));
  };
  platform::runTask(VexaOpenVpnConfigSetup::clearConflictingRoutes());
  EXPECT_EQ(count, 2);
  engine.systemCommandRunner = nullptr;
  engine.networkDeviceProbe = nullptr;
}

// The log names the directive but not its arguments, as those can reveal private paths. Two plugin
// lines in one profile give a single entry.
TEST(OpenVpnWorkingFiles, DroppedDirectivesAreLoggedOncePerConnectByNameOnly) {
  TempDir dir;
  VexaOpenVpnConfigSetup setup(dir.path());
  std::vector<std::string> lines;
  auto sub = AppLogger::appLogStream().listen([&](const std::string& l) { lines.push_back(l); });
  const std::string profile = "plugin /home/u/secret-plugin.so x\nplugin /other.so\nup /bin/sh\nremote a 1\n";
  platform::runTask(setup.createConfigFile("de", profile));
  // Runs the event loop briefly so that log lines still under way reach the listener before they
  // are counted.
  platform::runLoopFor(platform::Millis(50));
  const auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("OpenVPN profile directive dropped: plugin"), 1);
  EXPECT_EQ(count("OpenVPN profile directive dropped: up"), 1);
  EXPECT_EQ(count("secret-plugin"), 0);
  EXPECT_EQ(count("/bin/sh"), 0);
  // The next connect logs them again.
  platform::runTask(setup.createConfigFile("de", profile));
  platform::runLoopFor(platform::Millis(50));
  // The collected lines are not cleared in between, so one entry from each of the two connects
  // adds up to 2.
  EXPECT_EQ(count("OpenVPN profile directive dropped: plugin"), 2);
  // The listener writes into a local vector, so it is cancelled before that vector goes.
  sub.cancel();
}

// Sets XDG_RUNTIME_DIR for one scope.
struct RuntimeDirEnv {
  explicit RuntimeDirEnv(const std::string& value) {
    // Copies the old value into a string at once, because the pointer from getenv may no longer be
    // valid after setenv changes the variable.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous = old;
    ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
  }
  ~RuntimeDirEnv() {
    // A variable that was unset before is removed again; setting it to an empty string would be a
    // different state for code that reads it.
    if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::optional<std::string> previous;
};

// The management socket lies in a folder with mode 0700. If the runtime folder cannot be used, a
// private folder under /tmp takes its place, and the same rules are checked there.
TEST(OpenVpnManagementSocketFolder, OnlyAPrivateFolderOfOursUnderTheRuntimeFolder) {
  TempDir runtime, elsewhere;
  const std::string own = runtime.path() + "/nelvovpn";
  {
    // Made private on first use, and a wider mode of our own folder is narrowed.
    RuntimeDirEnv env(runtime.path());
    EXPECT_EQ(VexaOpenVpnConfigSetup::managementSocketDirectory(), own);
    ::chmod(own.c_str(), 0755);
    EXPECT_EQ(VexaOpenVpnConfigSetup::managementSocketDirectory(), own);
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The path given to the constructor has no influence: the socket path comes from the runtime
    // folder alone.
    EXPECT_EQ(VexaOpenVpnConfigSetup("/unused").managementSocketPath(), own + "/openvpn-mgmt.sock");
  }
  // The folder must be empty for this removal to work, so asking for the socket path may not have
  // created a file in it.
  fs::remove(own);
  // A link in its place (to a folder someone else could read) is never followed.
  fs::create_directory_symlink(elsewhere.path(), own);
  // Four values lead to the fallback: a folder whose nelvovpn entry is now a link, a relative
  // path, a missing folder, and a path of 121 characters, more than the 108 bytes Linux allows for
  // a Unix socket address.
  const std::vector<std::string> unusable = {runtime.path(), "relative/run", runtime.path() + "/missing",
                                             "/" + std::string(120, 'r')};
  for (const auto& value : unusable) {
    SCOPED_TRACE(value);
    RuntimeDirEnv env(value);
    const std::string dir = VexaOpenVpnConfigSetup::managementSocketDirectory();
    EXPECT_TRUE(dir.starts_with("/tmp/nelvovpn-")) << dir;
    struct stat st {};
    // lstat does not follow links, so a link to a directory would fail the S_ISDIR check below
    // instead of passing as one.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  // The link's target is still empty, which shows that nothing was created through it on the way
  // to the fallback.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  VexaOpenVpnConfigSetup::releaseManagementSocketDirectory();
}

}  // namespace
}  // namespace nelvo
