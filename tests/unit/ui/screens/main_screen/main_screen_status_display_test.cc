/*
 * Checks which form, title and subtitle the main screen's status overlay takes for a given state,
 * and how the location label and country code are chosen. The functions under test are fed plain
 * input structs and a text catalogue. atStage builds a quiet baseline input, and the tests change
 * single fields of it to show which one wins. The table of stages holds the base texts with and
 * without a connect intent; later tests cover what overrides them, such as a switch, a disconnect
 * intent or a sync message.
 */
#include "ui/screens/main_screen/main_screen_status_display.h"

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

namespace nelvo {
namespace {

const AppLocalizations& english() { return AppLocalizations::forLocale("en"); }

Server serverNamed(std::string country, std::string name, std::optional<std::string> city = std::nullopt) {
  Server s;
  s.id = "srv-1";
  s.country = std::move(country);
  s.name = std::move(name);
  s.city = std::move(city);
  return s;
}

// Snapshot and runtime stage equal, nothing else going on but the intent.
MainScreenStatusInput atStage(VpnStage stage, bool connectIntent) {
  MainScreenStatusInput in;
  in.snapshotStage = stage;
  in.runtimeStage = stage;
  in.connectIntent = connectIntent;
  // The intent is tied to the stage, so the connect intent in the table's disconnecting row meets
  // a disconnect intent as well, and the disconnect texts win.
  in.disconnectIntent = stage == VpnStage::disconnecting;
  in.hasEverConnected = true;
  return in;
}

// One row feeds three calls: no intent, connect intent without a server, and connect intent with
// one. An unset subtitle means that there is none, which differs from an empty text.
struct Row {
  VpnStage stage;
  // Without a connect intent.
  StatusOverlayForm form;
  std::string title;
  std::optional<std::string> subtitle;
  // With a connect intent (always the status form), without and with a display server.
  std::string intentTitle;
  std::string intentSubtitleNoServer;
  std::string intentSubtitleWithServer;
};

// The expected label is the country, although the display server also has the name "Frankfurt 3".
const std::string kTo = "Connecting to Germany";

// A display server changes the intent subtitle except at disconnected, noConnection and
// disconnecting, where the text is the same with and without it. At error, for example, "Hang
// tight — almost there." becomes "Connecting to Germany" once a server is set. The list is a
// function-local static, built on the first call and shared by reference.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {VpnStage::disconnected, StatusOverlayForm::idle, "Tap to connect", std::nullopt, "Connecting...",
       "Preparing secure tunnel…", "Preparing secure tunnel…"},
      {VpnStage::denied, StatusOverlayForm::idle, "Tap to connect", std::nullopt, "Connecting...",
       "Hang tight — almost there.", kTo},
      {VpnStage::noConnection, StatusOverlayForm::status, "No connection", "Check your network and try again.",
       "Connecting...", "Preparing secure tunnel…", "Preparing secure tunnel…"},
      {VpnStage::error, StatusOverlayForm::status, "Connection failed", "Try again or choose another server.",
       "Connecting...", "Hang tight — almost there.", kTo},
      {VpnStage::paused, StatusOverlayForm::status, "Paused", std::nullopt, "Connecting...",
       "Hang tight — almost there.", kTo},
      {VpnStage::prepare, StatusOverlayForm::status, "Reconnecting...", "Preparing secure tunnel…", "Preparing...",
       "Hang tight — almost there.", kTo},
      {VpnStage::authenticating, StatusOverlayForm::status, "Reconnecting...", "Verifying credentials…",
       "Authenticating...", "Hang tight — almost there.", kTo},
      {VpnStage::waitConnection, StatusOverlayForm::status, "Reconnecting...", "Ensure your internet is working.",
       "Waiting for connection...", "Hang tight — almost there.", kTo},
      {VpnStage::connecting, StatusOverlayForm::status, "Reconnecting...", "Reconnecting...", "Connecting...",
       "Hang tight — almost there.", kTo},
      {VpnStage::reconnect, StatusOverlayForm::status, "Reconnecting...", "Reconnecting...", "Reconnecting...",
       "Hang tight — almost there.", kTo},
      {VpnStage::connected, StatusOverlayForm::connected, "Secure connection", std::nullopt, "Connected",
       "Switching servers…", kTo},
      {VpnStage::disconnecting, StatusOverlayForm::status, "Disconnecting...",
       "Traffic returns to normal after disconnect.", "Disconnecting...", "Traffic returns to normal after disconnect.",
       "Traffic returns to normal after disconnect."},
      {VpnStage::unknown, StatusOverlayForm::status, "Disconnected", std::nullopt, "Connecting...",
       "Hang tight — almost there.", kTo},
  };
  return rows;
}

TEST(MainScreenStatusDisplay, EveryStageWithAndWithoutConnectIntent) {
  for (const auto& row : table()) {
    SCOPED_TRACE(vpnStageWord(row.stage));
    auto quiet = MainScreenStatusDisplay::chooseOverlay(atStage(row.stage, false), english());
    EXPECT_EQ(quiet, (StatusOverlayChoice{row.form, row.title, row.subtitle}));

    auto intent = atStage(row.stage, true);
    auto noServer = MainScreenStatusDisplay::chooseOverlay(intent, english());
    EXPECT_EQ(noServer, (StatusOverlayChoice{StatusOverlayForm::status, row.intentTitle, row.intentSubtitleNoServer}));
    intent.displayServer = serverNamed("Germany", "Frankfurt 3");
    auto withServer = MainScreenStatusDisplay::chooseOverlay(intent, english());
    EXPECT_EQ(withServer.subtitle, row.intentSubtitleWithServer);
  }
}

// Disconnected alone gives the idle form. With one of the two runtime flags still set the service
// is not at rest, so the status form is due. The loops give four inputs, and hasEverConnected
// changes the subtitle alone.
TEST(MainScreenStatusDisplay, DisconnectedWhileServiceFlagsStillSetShowsStatusFormNotIdle) {
  for (bool connecting : {true, false}) {
    for (bool everConnected : {true, false}) {
      auto in = atStage(VpnStage::disconnected, false);
      in.runtimeConnecting = connecting;
      in.runtimeDisconnecting = !connecting;
      in.hasEverConnected = everConnected;
      auto choice = MainScreenStatusDisplay::chooseOverlay(in, english());
      EXPECT_EQ(choice.form, StatusOverlayForm::status);
      EXPECT_EQ(choice.title, "Disconnected");
      EXPECT_EQ(choice.subtitle, everConnected ? "Tap to connect · drag up for servers" : "Tap to choose a location");
    }
  }
}

TEST(MainScreenStatusDisplay, IdleTitleFollowsHasEverConnected) {
  auto in = atStage(VpnStage::disconnected, false);
  in.hasEverConnected = false;
  EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(in, english()).title, "Choose a server");
  in.hasEverConnected = true;
  EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(in, english()).title, "Tap to connect");
}

TEST(MainScreenStatusDisplay, AnythingBusyLeavesTheIdleForm) {
  using Flag = bool MainScreenStatusInput::*;
  // Each flag is switched on alone over an input that would otherwise be idle, so one is enough to
  // leave the idle form. A new busy field needs an entry here to be covered.
  for (Flag flag : {&MainScreenStatusInput::presentationTransition, &MainScreenStatusInput::connectUiIntent,
                    &MainScreenStatusInput::connectLockHeld, &MainScreenStatusInput::disconnectLockHeld,
                    &MainScreenStatusInput::switchInProgress, &MainScreenStatusInput::disconnectIntent}) {
    auto in = atStage(VpnStage::denied, false);
    in.*flag = true;
    EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(in, english()).form, StatusOverlayForm::status);
  }
}

TEST(MainScreenStatusDisplay, OverridesOnTopOfTheTable) {
  // "vpn_sync" loading: its message, or the default, in the status form only.
  auto sync = atStage(VpnStage::error, false);
  // The error stage shows the status form, where the sync message replaces the title "Connection
  // failed"; an empty message gives the default text.
  sync.vpnSyncLoading = true;
  sync.vpnSyncMessage = "Syncing tunnel state";
  EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(sync, english()).title, "Syncing tunnel state");
  sync.vpnSyncMessage.clear();
  EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(sync, english()).title, "Checking VPN status…");
  auto syncIdle = atStage(VpnStage::disconnected, false);
  syncIdle.vpnSyncLoading = true;
  EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(syncIdle, english()).title, "Tap to connect");
  auto syncConnected = atStage(VpnStage::connected, false);
  syncConnected.vpnSyncLoading = true;
  EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(syncConnected, english()).title, "Secure connection");

  // Switch display: generic title and the switching subtitle whatever the stage.
  for (VpnStage stage : {VpnStage::connected, VpnStage::disconnecting, VpnStage::prepare}) {
    // atStage has already set the disconnect intent for disconnecting, yet the title stays
    // "Switching…": the switch display ranks above it and above the connect intent.
    auto sw = atStage(stage, true);
    sw.switchDisplay = true;
    EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(sw, english()),
              (StatusOverlayChoice{StatusOverlayForm::status, "Switching…", "Switching servers…"}))
        << stage;
  }

  // A disconnect intent turns every title but "Connected" into "Disconnecting...".
  auto dis = atStage(VpnStage::error, false);
  // The intent replaces the title alone: the subtitle is still that of the error stage.
  dis.disconnectIntent = true;
  auto choice = MainScreenStatusDisplay::chooseOverlay(dis, english());
  EXPECT_EQ(choice.title, "Disconnecting...");
  EXPECT_EQ(choice.subtitle, "Try again or choose another server.");
  auto disConnected = atStage(VpnStage::connected, true);
  disConnected.disconnectIntent = true;
  EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(disConnected, english()).title, "Connected");
}

TEST(MainScreenStatusDisplay, ConnectIntentUsesTheTrimmedConnectionMessageOnlyBeforeAStage) {
  for (VpnStage stage : {VpnStage::disconnected, VpnStage::noConnection}) {
    auto in = atStage(stage, true);
    // Spaces and the line break are trimmed from both ends, giving "Fetching profile"; a message
    // of blanks alone counts as none and leaves "Connecting...".
    in.connectionLoadingMessage = "  Fetching profile \n";
    EXPECT_EQ(MainScreenStatusDisplay::getStatusText(in, english()), "Fetching profile");
    in.connectionLoadingMessage = "   ";
    EXPECT_EQ(MainScreenStatusDisplay::getStatusText(in, english()), "Connecting...");
  }
  auto error = atStage(VpnStage::error, true);
  error.connectionLoadingMessage = "Fetching profile";
  EXPECT_EQ(MainScreenStatusDisplay::getStatusText(error, english()), "Connecting...");
}

TEST(MainScreenStatusDisplay, TitleReadsTheSnapshotAndSubtitleTheRuntimeStage) {
  auto in = atStage(VpnStage::prepare, true);
  // Two different stages tell the sources apart. The title comes from authenticating; the subtitle
  // is the one for prepare, where the snapshot stage would have given "Verifying credentials…".
  in.snapshotStage = VpnStage::authenticating;
  auto choice = MainScreenStatusDisplay::chooseOverlay(in, english());
  EXPECT_EQ(choice.title, "Authenticating...");
  in.connectIntent = false;
  EXPECT_EQ(MainScreenStatusDisplay::chooseOverlay(in, english()).subtitle, "Preparing secure tunnel…");
}

TEST(MainScreenStatusDisplay, ConnectingToLabelFallsBackFromCountryToNameToCityToServer) {
  // An empty text counts as missing, as does an unset city, so each row drops the field that won
  // before: country, then name, then city, and last comes the fixed word "Server".
  struct Case {
    Server server;
    std::string expected;
  } cases[] = {
      {serverNamed("France", "Paris 2", "Paris"), "Connecting to France"},
      {serverNamed("", "Paris 2", "Paris"), "Connecting to Paris 2"},
      {serverNamed("", "", "Paris"), "Connecting to Paris"},
      {serverNamed("", "", std::nullopt), "Connecting to Server"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainScreenStatusDisplay::_statusSubtitle(VpnStage::error, true, false, c.server, true, english()),
              c.expected);
  }
}

TEST(MainScreenStatusDisplay, LocationInfoLabelCodeAndAbsence) {
  // Row, display server and provider carry three different codes, JP, DE and US, so the result
  // shows which source was used.
  VpnServer row;
  row.id = "row-1";
  row.country = "Japan";
  row.countryCode = "JP";
  Server display = serverNamed("Germany", "Frankfurt 3");
  display.countryCode = "DE";
  Server noCountry = serverNamed("", "Frankfurt 3");

  // A display server without a country makes the row the source. Without a row it still yields an
  // entry, with the label "Choose a server" and the code "XX", whereas "XX" or an empty code with
  // no server at all yields nothing. The provider's code is handed on as written: "se" stays lower
  // case.
  struct Case {
    const char* what;
    std::optional<Server> display;
    std::optional<VpnServer> row;
    std::string providerCode;
    std::optional<std::pair<std::string, std::string>> expected;  // label, code
  } cases[] = {
      {"display server wins", display, row, "US", std::pair{"Germany", "DE"}},
      {"row when the display server has no country", noCountry, row, "US", std::pair{"Japan", "JP"}},
      {"row alone", std::nullopt, row, "US", std::pair{"Japan", "JP"}},
      {"provider's code alone", std::nullopt, std::nullopt, "se", std::pair{"Choose a server", "se"}},
      {"nothing known", std::nullopt, std::nullopt, "XX", std::nullopt},
      {"nothing known, lower case", std::nullopt, std::nullopt, "xx", std::nullopt},
      {"nothing known, empty", std::nullopt, std::nullopt, "", std::nullopt},
      {"display server without any country", noCountry, std::nullopt, "XX", std::pair{"Choose a server", "XX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = MainScreenStatusDisplay::_resolveLocationInfo(c.display, c.row, c.providerCode, english());
    // Has to stop the test on a mismatch, as expected is dereferenced below whenever info is set.
    ASSERT_EQ(info.has_value(), c.expected.has_value());
    if (info) {
      EXPECT_EQ(info->label, c.expected->first);
      EXPECT_EQ(info->countryCode, c.expected->second);
    }
    EXPECT_EQ(MainScreenStatusDisplay::locationLabel(info, english()), info ? info->label : "Choose a server");
  }
}

TEST(MainScreenStatusDisplay, GermanTextsComeFromTheCatalogue) {
  const auto& de = AppLocalizations::forLocale("de");
  auto choice = MainScreenStatusDisplay::chooseOverlay(atStage(VpnStage::connected, false), de);
  // Comparing with the catalogue keeps the German wording out of the test; the inequality then
  // rules out that both locales give the English text.
  EXPECT_EQ(choice.title, de.secureConnection());
  EXPECT_NE(choice.title, english().secureConnection());
}

}  // namespace
}  // namespace nelvo
