/*
 * Checks which flag pictures the home screen loads ahead, in what order and at what size, and how
 * a stored server id becomes the selected server again. The flag tests first compare the address
 * list built from favourites, location, selection and servers, then run the loading against a fake
 * loader on a virtual clock. The restore test gives a fake manager and the app's store the same
 * servers and repeats the restore over changing stored ids, so its steps depend on their order.
 */
#include "core/services/shell/home_screen_warmup.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "core/constants/app_constants.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_server_manager.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

// The id doubles as the name. A row without a flag address can still yield a flag through its
// country code, which is "de" unless a case passes another.
VpnServerRow warmupRow(const std::string& id, std::optional<std::string> flagUrl, std::optional<std::string> code = "de") {
  VpnServer s;
  s.id = id;
  s.name = id;
  s.flagUrl = std::move(flagUrl);
  s.countryCode = std::move(code);
  return std::make_shared<const VpnServer>(std::move(s));
}

std::string flag(int n) { return "https://flags.example/" + std::to_string(n) + ".png"; }

// Twenty listed favourites with flags of their own, and five more servers.
VpnServerRows fleet() {
  VpnServerRows out;
  // Ids and flag numbers run together, srv-7 with flag(7), so an address in a result tells which
  // server it came from.
  for (int i = 1; i <= 25; ++i) out.push_back(warmupRow("srv-" + std::to_string(i), flag(i)));
  return out;
}

std::vector<std::string> favourites(int count) {
  std::vector<std::string> ids;
  for (int i = 1; i <= count; ++i) ids.push_back("srv-" + std::to_string(i));
  return ids;
}

}  // namespace

TEST(HomeScreenWarmupFlags, PriorityUrlTable) {
  const VpnServerRows servers = fleet();
  const VpnServerRow selected = warmupRow("sel", "https://flags.example/sel.png");
  const std::string location = "https://flags.example/here.png";

  // Location, selection, then favourites until fifteen: the list is not reached.
  std::vector<std::string> urls = HomeScreenWarmup::priorityFlagUrls(favourites(20), location, selected, servers);
  // Location and selection take two of the fifteen places, which leaves thirteen: favourites 14 to
  // 20 are cut off.
  std::vector<std::string> expected = {location, "https://flags.example/sel.png"};
  for (int i = 1; i <= 13; ++i) expected.push_back(flag(i));
  EXPECT_EQ(urls, expected);

  // These cases run with an empty location and no selection, so each expected address comes from
  // the favourites or the list. An id missing from the list, such as "gone", is passed over, and
  // the code "FR" gives the same address as "fr".
  struct Case {
    const char* what;
    std::vector<std::string> favourites;
    VpnServerRows servers;
    std::vector<std::string> urls;
  } cases[] = {
      {"a repeated flag is taken once",
       {"a", "b"},
       {warmupRow("a", "https://f/x.png"), warmupRow("b", "https://f/x.png")},
       {"https://f/x.png"}},
      {"an empty flag with code xx adds nothing; a code alone gives the site's flag",
       {"xx", "gone", "coded"},
       {warmupRow("xx", "", "xx"), warmupRow("coded", std::nullopt, "FR")},
       {AppConstants::flagUrlForCountryCode("fr").value()}},
      {"after the favourites, the list in order",
       {"b"},
       {warmupRow("a", "https://f/a.png"), warmupRow("b", "https://f/b.png"), warmupRow("c", "https://f/c.png")},
       {"https://f/b.png", "https://f/a.png", "https://f/c.png"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HomeScreenWarmup::priorityFlagUrls(c.favourites, "", nullptr, c.servers), c.urls) << c.what;
}

TEST(HomeScreenWarmupFlags, DecodeSizeFollowsThePixelRatio) {
  // The base size is 28 by 20, multiplied by the ratio: 1.5 gives 42 by 30.
  EXPECT_EQ(HomeScreenWarmup::flagDecodeSize(1.0), std::make_pair(28, 20));
  EXPECT_EQ(HomeScreenWarmup::flagDecodeSize(1.5), std::make_pair(42, 30));
  EXPECT_EQ(HomeScreenWarmup::flagDecodeSize(2.0), std::make_pair(56, 40));
}

namespace {

// A fake picture loader that records its requests. The callback made by context() holds a pointer
// to this object, so the object must outlive the run that uses it.
struct Loads {
  std::vector<std::tuple<std::string, int, int>> calls;
  std::set<std::string> failing;
  // Stands for the life of the view: resetting it in the middle of a load is how a test closes the
  // view.
  std::shared_ptr<char> view = std::make_shared<char>(0);
  // The view goes while the load of this address runs.
  std::string closeDuring;

  // The address is taken by value so that it lives in the coroutine frame across the delay.
  static Task<void> load(Loads* self, std::string url, int w, int h) {
    // Recorded before the wait and the throw, so failed and interrupted loads count as calls too.
    self->calls.emplace_back(url, w, h);
    co_await delay(100ms);
    // Runs after the delay, so the view vanishes while this load is under way and the caller finds
    // out when it resumes.
    if (url == self->closeDuring) self->view.reset();
    if (self->failing.count(url)) throw std::runtime_error("no picture");
  }
  HomeScreenWarmup::View context(double ratio) {
    HomeScreenWarmup::View v;
    v.alive = view;
    v.devicePixelRatio = ratio;
    v.loadImage = [this](std::string url, int w, int h) { return load(this, std::move(url), w, h); };
    return v;
  }
};

}  // namespace

TEST(HomeScreenWarmupFlags, PicturesLoadOneAfterAnotherAtTheSmallSizeSkippingFailuresAndStopWhenTheViewGoes) {
  ScopedVirtualClock clock;
  Loads loads;
  // Four favourites come first and the list fills places 5 to 15, so the failure at the second
  // address leaves thirteen more loads to come.
  loads.failing = {flag(2)};
  runTask(HomeScreenWarmup::precachePriorityFlags(loads.context(1.5), favourites(4), "", nullptr, fleet()));
  ASSERT_EQ(loads.calls.size(), 15u) << "a failed picture does not end the run";
  EXPECT_EQ(loads.calls[0], std::make_tuple(flag(1), 42, 30));
  EXPECT_EQ(std::get<0>(loads.calls[14]), flag(15));

  Loads closing;
  closing.closeDuring = flag(3);
  runTask(HomeScreenWarmup::precachePriorityFlags(closing.context(1.0), {}, "", nullptr, fleet()));
  // The third load had already started when the view went, so it is counted; the fourth is never
  // requested.
  EXPECT_EQ(closing.calls.size(), 3u) << "nothing loads once the view is gone";

  Loads empty;
  // The location flag alone would be a valid address, yet without servers not even that one is
  // loaded.
  runTask(HomeScreenWarmup::precachePriorityFlags(empty.context(1.0), favourites(3), flag(1), nullptr, {}));
  EXPECT_TRUE(empty.calls.empty()) << "an empty list loads nothing";
}

TEST(HomeScreenWarmupRestore, TheStoredIdBecomesTheManagersSelectionWhenListedAndTheStoreFollows) {
  test::AppTestEnv env;
  ServerListStore& store = AppServices::current().serverList();
  test::FakeServerManager manager(store, fleet());
  ServerListStore::Commit list;
  list.servers = fleet();
  // The store needs the list before the restore runs, because a stored id counts only when it is
  // listed.
  store.commit(list);

  // Nothing stored: nothing selected.
  runTask(HomeScreenWarmup::restoreSelectedServerFromPrefs(AppServices::current().recentServers(), manager, store));
  EXPECT_FALSE(manager.selectedServer());
  EXPECT_FALSE(store.selected());

  // An id the list does not hold leaves both without a selection.
  Preferences::instance().setString(test::accountDataKey("last_selected_server_id"), "srv-99");
  runTask(HomeScreenWarmup::restoreSelectedServerFromPrefs(AppServices::current().recentServers(), manager, store));
  EXPECT_FALSE(manager.selectedServer());
  EXPECT_FALSE(store.selected());
  // Neither of the two runs so far has asked the manager to select anything.
  EXPECT_TRUE(manager.selectCalls.empty());

  // A listed id is selected through the owner, which the store mirrors: the
  // chip (the store) and a connect (the manager) see the same server.
  Preferences::instance().setString(test::accountDataKey("last_selected_server_id"), "srv-7");
  runTask(HomeScreenWarmup::restoreSelectedServerFromPrefs(AppServices::current().recentServers(), manager, store));
  ASSERT_TRUE(manager.selectedServer());
  EXPECT_EQ(manager.selectedServer()->id, "srv-7");
  ASSERT_TRUE(store.selected());
  EXPECT_EQ(store.selected()->id, "srv-7");

  // A selection in place is kept.
  Preferences::instance().setString(test::accountDataKey("last_selected_server_id"), "srv-8");
  // srv-8 is listed and could be selected, so it is the existing selection that stops the restore.
  runTask(HomeScreenWarmup::restoreSelectedServerFromPrefs(AppServices::current().recentServers(), manager, store));
  EXPECT_EQ(manager.selectedServer()->id, "srv-7");
  // One call over all four runs: the last one did not even select srv-7 again.
  EXPECT_EQ(manager.selectCalls, std::vector<std::string>{"srv-7"});
}

}  // namespace nelvo
