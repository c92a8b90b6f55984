/*
 * Runs a program through GLib's synchronous spawn and turns the raw wait status into a
 * ProgramOutcome, whose default status stays when the start fails.
 */
#include "tests/fakes/run_program.h"

#include <glib.h>
#include <sys/wait.h>

namespace nelvo::test {

ProgramOutcome runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& e : env) {
    const auto eq = e.find('=');
    if (eq == std::string::npos) continue;
    // The call may reallocate the array, so its result must replace envp. The split is at the
    // first '=': "A=b=c" sets A to "b=c".
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.c_str() + eq + 1, TRUE);
  }
  ProgramOutcome outcome;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint waitStatus = 0;
  // No search flag is given, so argv[0] must be a path, not a bare name to look up in PATH.
  const gboolean started = g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                                        &waitStatus, nullptr);
  g_strfreev(envp);
  if (started) {
    outcome.out = out ? out : "";
    outcome.err = err ? err : "";
    outcome.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  }
  g_free(out);
  g_free(err);
  return outcome;
}

}  // namespace nelvo::test
