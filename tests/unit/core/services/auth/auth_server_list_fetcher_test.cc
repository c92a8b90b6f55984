/*
 * Checks that a server list answer gives the same result whether it is parsed as one document or
 * streamed through _readBody. readWhole is the reference, built on the extraction functions that
 * the first test checks directly. outcomeOf turns either reader's rows, revisions or exception
 * into an Outcome, and one table of texts is run through both. A change to the streamed path
 * therefore has to keep the rows, the reported revisions and the choice of error in step with the
 * whole-document path.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/services/auth/auth_server_list_fetcher.h"
#include "tests/fakes/server_catalogue_fixtures.h"

namespace nelvo {
using json = nlohmann::json;

TEST(ServerListParsingTest, DataShapes) {
  // A list, an object with servers and a lone server object all give rows. A number or null gives
  // an empty list instead of an error.
  EXPECT_EQ(AuthServerListFetcher::_parseServers(json::parse(R"([{"id":"a"},{"id":"b"}])")).size(), 2u);
  EXPECT_EQ(AuthServerListFetcher::_parseServers(json::parse(R"({"servers":[{"id":"a"}]})")).size(), 1u);
  auto single = AuthServerListFetcher::_parseServers(json::parse(R"({"id":"solo"})"));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].id, "solo");
  EXPECT_TRUE(AuthServerListFetcher::_parseServers(json(5)).empty());
  EXPECT_TRUE(AuthServerListFetcher::_parseServers(json()).empty());
  // One entry that is not an object fails the entire list, even though "a" before it was readable.
  EXPECT_THROW(AuthServerListFetcher::_parseServers(json::parse(R"([{"id":"a"},"b"])")), std::invalid_argument);

  // The empty servers_revision inside data is passed over, so the other spelling beside it gives
  // "in" before the top level is tried. The configs revision is the number 7 and comes back as
  // text.
  auto body = json::parse(R"({"data":{"servers_revision":"","serversRevision":"in"},"servers_revision":"top",
                              "configsRevision":7})");
  EXPECT_EQ(AuthServerListFetcher::_extractServersRevision(body), "in");
  EXPECT_EQ(AuthServerListFetcher::_extractConfigsRevision(body), "7");
  // A data that is a list has no members to look up; the search must end without a value and not
  // throw.
  EXPECT_EQ(AuthServerListFetcher::_extractServersRevision(json::parse(R"({"data":[]})")), std::nullopt);
}

namespace {

// What a body reads to, or the error it raises: its type and message.
struct Outcome {
  std::vector<VpnServer> servers;
  std::optional<std::string> revision;
  // A list and not a single value, because the streamed reader reports through a callback: a
  // second report would show up as a difference.
  std::vector<std::string> configsRevisions;
  std::string error;

  bool operator==(const Outcome&) const = default;
};

template <typename Read>
Outcome outcomeOf(Read read) {
  Outcome out;
  try {
    read(out);
  } catch (const std::exception& e) {
    // Rows are dropped on failure because a streamed reader may have stored some before it met the
    // error. The configs revisions stay, so they are compared for failed answers too.
    out.servers.clear();
    // typeid on a reference to a polymorphic class names the thrown type, so two exceptions with
    // equal text but different classes still differ.
    out.error = std::string(typeid(e).name()) + ": " + e.what();
  }
  return out;
}

// The answer read as one document, then its rows from the document.
Outcome readWhole(const std::string& text) {
  return outcomeOf([&](Outcome& out) {
    json body;
    try {
      body = json::parse(text);
    } catch (const std::exception&) {
      // The parser's own text names a position and a cause; one fixed message lets a syntax error
      // compare equal wherever a reader notices it.
      throw std::runtime_error("Invalid server list response");
    }
    if (!body.is_object()) throw std::runtime_error("Invalid server list response");
    const json& success = body.contains("success") ? body["success"] : json();
    // success is judged before the rows, so a refused answer raises its own error even when its
    // rows are unreadable. The text "true" is not the boolean and counts as a refusal. An error
    // that is not text is passed on as its JSON dump.
    if (!(success.is_boolean() && success.get<bool>())) {
      throw std::runtime_error(body.contains("error") && !body["error"].is_null()
                                   ? (body["error"].is_string() ? body["error"].get<std::string>()
                                                                : body["error"].dump())
                                   : std::string("Failed to fetch servers"));
    }
    // Taken before the rows, so the revision is already reported if _parseServers throws.
    if (auto configs = AuthServerListFetcher::_extractConfigsRevision(body)) out.configsRevisions.push_back(*configs);
    out.servers = AuthServerListFetcher::_parseServers(body.contains("data") ? body["data"] : json());
    out.revision = AuthServerListFetcher::_extractServersRevision(body);
  });
}

Outcome readStreamed(const std::string& text) {
  return outcomeOf([&](Outcome& out) {
    // The configs revision leaves through the callback and not in the result, so it is recorded
    // even if _readBody throws afterwards.
    auto read = AuthServerListFetcher::_readBody(
        text, [&](std::string configs) { out.configsRevisions.push_back(std::move(configs)); });
    out.servers = std::move(read.servers);
    out.revision = std::move(read.serversRevision);
  });
}

// Text given as more lands between two members and must therefore end with a comma.
std::string answer(const std::string& data, const std::string& more = "") {
  return R"({"success":true,"configs_revision":"cfg-1",)" + more + R"("data":)" + data + "}";
}

}  // namespace

// The answer is read entry by entry as it is parsed; every entry and every
// shape of answer must read to what reading it whole gives, errors included.
TEST(ServerListParsingTest, ReadingEntryByEntryGivesWhatReadingTheAnswerWholeGives) {
  // No field value is asserted here; both readers just have to agree on it. Each entry must be
  // readable on its own, because the count at the end of the test expects one row per entry.
  const char* entries[] = {
      R"({})",
      R"({"id":"a","name":"n","stable_key":"nelvo|de-1","hostname":"h","city":"Berlin","flag":"f","flag_url":"u"})",
      R"({"id":42,"stable_key":" PARTNER|x ","country":{"code":"DE","name":"Germany"},"ip":"10.0.0.1"})",
      R"({"stable_key":7,"country":"Finland","country_code":"FI","ip_address":"10.0.0.2","alias":"al"})",
      R"({"id":7.5,"country":{"code":"NL"},"health":{"ok":false},"features":[]})",
      R"({"id":1e300,"is_active":false,"has_config":false,"country":7,"country_code":"JP"})",
      R"({"id":true,"is_active":"true","has_config":null,"country":"","country_code":"US"})",
      R"({"id":null,"stable_key":"k","name":"","hostname":null,"country":{"name":"Germany"},"country_code":"de"})",
      R"({"ping_ms":"37","port":"1194","max_connections":1e3,"current_connections":3,"sessions":41})",
      R"({"ping_ms":"fast","ping":12,"sessions":"41","load_percentage":55,"load_status":"normal"})",
      R"({"ping_ms":-4.5,"port":18446744073709551615,"load_percentage":12.5,"status_color":"#2ecc71"})",
      R"({"features":["p2p","streaming"],"config_version":3,"configUpdatedAt":"c","updated_at":"u"})",
      R"({"configVersion":"v","config_updated_at":null,"last_seen_at":"l","audience":"beta","source":"own"})",
      R"({"type":"premium","protocol":"udp","flag_url":"","audience":"","source":""})",
      R"({"id":"a","id":"b","country":{"code":"DE","code":"FR"},"features":["x"],"features":null})",
      R"({"name":"Z\u00fcrich \"1\"","city":"\u00c5re","hostname":"h\n"})",
      R"({"health":{"ok":"yes"},"health":{"ok":true},"country":{"code":null,"name":null}})",
      R"({"data":[{"id":"inner"}],"servers":[1,2]})",
  };
  std::vector<std::string> texts;
  // Each entry is tried at both depths where rows can stand: directly in data, and in servers
  // inside data.
  for (const char* entry : entries) {
    texts.push_back(answer(std::string("[") + entry + "]"));
    texts.push_back(answer(std::string(R"({"servers":[)") + entry + R"(],"servers_revision":"r"})"));
  }
  std::string all = "[";
  // The length test leaves out the comma before the first entry. Reading all entries in one answer
  // would show anything that one entry leaves behind in the next.
  for (const char* entry : entries) all += std::string(all.size() > 1 ? "," : "") + entry;
  all += "]";
  texts.push_back(answer(all));
  // The test service's catalogues, as the app receives them.
  json catalogue = json::array();
  for (std::size_t n = 1; n <= 40; ++n) {
    catalogue.push_back(test::ServerCatalogue::catalogueServerJson(n));
    catalogue.push_back(test::ServerCatalogue::serverJson(n));
  }
  texts.push_back(answer(json{{"servers", catalogue}, {"serversRevision", "rev-9"}}.dump()));

  // Complete bodies, since several lack success, repeat data or break off. The last check of the
  // test picks a row by its position, so a row inserted ahead of it shifts that index.
  const char* shapes[] = {
      // One server as "data", a "servers" that is not a list, no list at all.
      R"({"success":true,"data":{"id":"solo","servers_revision":"r"}})",
      R"({"success":true,"data":{"id":"solo","servers":{"id":"other"}}})",
      R"({"success":true,"data":{"id":"solo","servers":null}})",
      R"({"success":true,"data":"text"})",
      R"({"success":true,"data":null,"servers_revision":"top"})",
      R"({"success":true})",
      R"({"success":true,"data":[]})",
      // A key read twice: the last one stands.
      R"({"success":true,"data":[{"id":"a"}],"data":[{"id":"b"},{"id":"c"}]})",
      R"({"success":true,"data":[{"id":"a"}],"data":{"id":"solo"}})",
      R"({"success":true,"data":[{"features":1}],"data":[{"id":"fine"}]})",
      R"({"success":true,"data":{"servers":[{"id":"a"}],"servers":[{"id":"b"}]}})",
      R"({"success":true,"data":{"servers":[{"id":"a"}],"servers":7}})",
      // Entries that cannot be read; the first one is raised.
      R"({"success":true,"data":[{"id":"a"},"text"]})",
      R"({"success":true,"data":[{"id":"a"},[{"id":"b"}]]})",
      R"({"success":true,"data":[null]})",
      R"({"success":true,"data":[{"features":"p2p"},{"features":[1]}]})",
      R"({"success":true,"data":{"servers":[{"features":[{"x":1}]}]}})",
      // What is raised when more than one thing is wrong.
      R"({"success":false,"error":"Catalogue offline","data":[{"features":1}]})",
      R"({"data":[{"features":1}],"success":"true"})",
      R"({"success":false,"error":{"code":3}})",
      R"({"success":true,"data":[{"features":1}],)",
      R"({"success":true,"data":[{"features":1}]} trailing)",
      R"([{"id":"a"}])",
      R"("text")",
      "",
      // Where the revisions are.
      R"({"success":true,"configsRevision":7,"data":{"serversRevision":"in","servers":[{"id":"a"}]},"servers_revision":"top"})",
      R"({"success":true,"configs_revision":"","data":[{"id":"a"}],"serversRevision":"top"})",
  };
  for (const char* shape : shapes) texts.emplace_back(shape);

  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // A row's error cannot be final when it is met. In data [{"features":1}] followed by a second
    // data, the later list replaces the bad one and nothing is raised; a later success of "true"
    // or a cut-off text raises a different error.
    const Outcome whole = readWhole(text);
    const Outcome streamed = readStreamed(text);
    EXPECT_EQ(streamed.error, whole.error);
    EXPECT_EQ(streamed.revision, whole.revision);
    EXPECT_EQ(streamed.configsRevisions, whole.configsRevisions);
    // Stops at unequal sizes, because the loop below indexes the streamed rows by the count of the
    // whole ones.
    ASSERT_EQ(streamed.servers.size(), whole.servers.size());
    for (std::size_t i = 0; i < whole.servers.size(); ++i)
      EXPECT_EQ(streamed.servers[i].toJson(), whole.servers[i].toJson()) << "row " << i;
  }
  // The table holds readable answers and each kind of failure.
  EXPECT_EQ(readStreamed(answer(all)).servers.size(), std::size(entries)) << readStreamed(answer(all)).error;
  // Agreement would also hold if both readers refused everything, so a readable answer and this
  // failure are pinned separately. Index 12 is the list whose second entry is "text". The name
  // from typeid differs between compilers, hence a search and not a comparison.
  EXPECT_NE(readStreamed(shapes[12]).error.find("invalid_argument"), std::string::npos);
}

}  // namespace nelvo
