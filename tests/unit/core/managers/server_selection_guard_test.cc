/*
 * Checks the rules for choosing a server: the automatic pick, whether a held selection may still
 * be used to connect, and whether a live session keeps it. The guard's functions are static and
 * get their whole input as arguments, so each case stands alone.
 */
#include "core/managers/server_selection_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace nelvo {

namespace {

// An empty name falls back to the id. Each call makes a new object, so two rows with the same id
// are still different records.
VpnServerRow row(const std::string& id, bool active = true, const std::string& name = "") {
  VpnServer s;
  s.id = id;
  s.name = name.empty() ? id : name;
  s.isActive = active;
  return std::make_shared<const VpnServer>(std::move(s));
}

// Turns a null row into "none", so a case that expects no pick can be compared as text.
std::string idOf(const VpnServerRow& r) { return r ? r->id : "none"; }

}  // namespace

// Active rows win in list order; with no active row left, the first one not excluded is taken even
// though it is inactive.
TEST(ServerSelectionGuardTest, AutomaticPick) {
  struct Case {
    const char* what;
    VpnServerRows servers;
    std::set<std::string> excluded;
    std::string pick;
  } cases[] = {
      {"empty list", {}, {}, "none"},
      {"first active", {row("a", false), row("b"), row("c")}, {}, "b"},
      {"excluded active skipped", {row("a"), row("b")}, {"a"}, "b"},
      {"none active: first not excluded", {row("a", false), row("b", false)}, {"a"}, "b"},
      {"all excluded", {row("a"), row("b")}, {"a", "b"}, "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(idOf(ServerSelectionGuard::pickAutoSelectServer(c.servers, c.excluded)), c.pick) << c.what;
}

// The match goes by id: oldA is a separate record with an older name, and the row from the list is
// returned in its place.
TEST(ServerSelectionGuardTest, EligibleSelectionIsTheListsCurrentRowWhenListedAndNotDemoted) {
  const VpnServerRows list = {row("a", true, "Alpha new"), row("b")};
  const VpnServerRow oldA = row("a", true, "Alpha old");
  const VpnServerRow eligible = ServerSelectionGuard::resolveConnectEligibleServer(list, {}, oldA);
  ASSERT_TRUE(eligible);
  EXPECT_EQ(eligible->name, "Alpha new") << "the listed row, not the held record";
  EXPECT_FALSE(ServerSelectionGuard::resolveConnectEligibleServer(list, {"a"}, oldA)) << "demoted";
  EXPECT_FALSE(ServerSelectionGuard::resolveConnectEligibleServer(list, {}, row("gone"))) << "not listed";
  EXPECT_FALSE(ServerSelectionGuard::resolveConnectEligibleServer({}, {}, oldA)) << "empty list";
  EXPECT_FALSE(ServerSelectionGuard::resolveConnectEligibleServer(list, {}, nullptr));
}

// The connected id is trimmed before the comparison, so " a " matches "a". When the id is absent
// or blank there is nothing to compare with, and a live session keeps the selection.
TEST(ServerSelectionGuardTest, LiveSessionKeepsOnlyTheTunnelsServer) {
  struct Case {
    std::optional<std::string> connected;
    bool live;
    VpnServerRow selection;
    bool keep;
  } cases[] = {
      {"a", true, row("a"), true},
      {" a ", true, row("a"), true},
      {"b", true, row("a"), false},
      {std::nullopt, true, row("a"), true},
      {"  ", true, row("a"), true},
      {"a", false, row("a"), false},
      {"a", true, nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ServerSelectionGuard::shouldPreserveLiveSessionSelection(c.connected, c.live, c.selection), c.keep)
        << c.connected.value_or("(none)") << " live=" << c.live;
}

}  // namespace nelvo
