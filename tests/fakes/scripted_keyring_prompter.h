#pragma once
// The desktop's keyring prompter, scripted: owns the system prompter's name
// on the session bus (a private one, see run_with_keyring.sh), so that
// gnome-keyring's unlock and create prompts reach it instead of a window.
// Each prompt is answered as told: with a password (the user typed it), or
// declined (the user pressed Cancel). The password travels through the
// prompter protocol's own secret exchange (gcr's, loaded from libgcr-base).
#include <gio/gio.h>

#include <optional>
#include <string>

namespace nelvo::test {

class ScriptedKeyringPrompter {
 public:
  ScriptedKeyringPrompter();
  ~ScriptedKeyringPrompter();
  ScriptedKeyringPrompter(const ScriptedKeyringPrompter&) = delete;
  ScriptedKeyringPrompter& operator=(const ScriptedKeyringPrompter&) = delete;

  // False (and why) when the bus name or gcr's secret exchange is missing.
  bool ready() const { return ready_; }
  const std::string& problem() const { return problem_; }

  // The answer to every later prompt: a password, or none to decline.
  void answerWith(std::optional<std::string> password) { password_ = std::move(password); }

  // Prompts shown so far (each asks the user once), and prompts still open.
  int prompts() const { return prompts_; }
  int open() const { return open_; }

 private:
  struct Exchange;
  static void onMethod(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  void ready(const std::string& caller, const std::string& callback, const char* reply,
             const std::optional<std::string>& secret);

  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  bool ready_ = false;
  std::string problem_;
  std::optional<std::string> password_;
  int prompts_ = 0;
  int open_ = 0;
  Exchange* exchange_ = nullptr;  // the prompt in progress (one at a time)
};

}  // namespace nelvo::test
