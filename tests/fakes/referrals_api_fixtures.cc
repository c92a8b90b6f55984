/*
 * Plays a referral programme over HTTP routes whose state lives in one shared FakeReferralAccount.
 * The presets build that account; install binds it to a GET for the overview, a POST for new codes
 * and a fallback that takes PATCH on a single code. The token is checked before a scripted
 * refusal, and the refusal before the request's body. Writes go straight into the account's items,
 * from which overviewJson builds the next overview.
 */
#include "tests/fakes/referrals_api_fixtures.h"

#include <algorithm>
#include <cctype>

namespace nelvo::test {

using nlohmann::json;

namespace {

bool referralAuthorised(const FakeReferralAccount& account, const FakeRequest& request) {
  return request.header("Authorization") == "Bearer " + account.accountToken;
}

FakeResponse referralUnauthorised() {
  return FakeResponse::json(401,
                            json{{"success", false}, {"message", "Unauthenticated."}, {"error_code", "unauthenticated"}});
}

// A blank text gives an empty string. Past that check a last non-blank character must exist, so
// the length cannot wrap: for "  AB " begin is 2 and the last is 3, so two characters are taken.
std::string referralTrim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

json referralSampleActivity(int count) {
  static const char* kLabels[] = {"New signup", "Subscription purchased", "Commission earned", "Payout sent",
                                  "New signup", "Commission earned", "New signup"};
  json out = json::array();
  for (int i = 0; i < count; ++i) {
    // The remainders keep the stamp well formed for a larger count: the day stays within 01 to 09
    // and the minute within 10 to 19. Entry 0 gets day 01 and minute 10, entry 9 gets day 01 again
    // with minute 19.
    json entry{{"label", kLabels[i % 7]}, {"at", "2026-03-0" + std::to_string(1 + i % 9) + " 10:1" + std::to_string(i % 10)}};
    // Odd entries have no "detail" key, so a list of two or more holds both shapes.
    if (i % 2 == 0) entry["detail"] = "Annual plan";
    out.push_back(entry);
  }
  return out;
}

}  // namespace

json FakeReferralAccount::overviewJson() const {
  json data{{"has_started", hasStarted}, {"currency", currency}, {"share", share},   {"program", program},
            {"stats", stats},            {"payout", payout},     {"recent_activity", activity}};
  if (code) data["code"] = *code;
  if (link) data["link"] = *link;
  if (!linkDetail.is_null()) data["referral_link_detail"] = linkDetail;
  if (withCodes) {
    // Archived codes count too, since items holds both kinds. started() has 3 of 5, so 2 remain;
    // the clamp gives 0 when a test sets maxCodes below the count.
    const auto total = static_cast<std::int64_t>(items.size());
    data["codes"] = json{{"total", total}, {"max", maxCodes}, {"remaining", std::max<std::int64_t>(0, maxCodes - total)},
                         {"items", items}};
  }
  return data;
}

// The returned reference points into items and holds only until the next addCode, which may move
// the vector's elements.
json& FakeReferralAccount::addCode(const std::string& text, bool active, bool bootstrap, bool canArchive) {
  items.push_back(json{{"id", nextId++}, {"code", text}, {"is_active", active}, {"is_bootstrap", bootstrap},
                       {"can_archive", canArchive}});
  return items.back();
}

// The pointer leads into items, so writing through it changes the live account. Null means that no
// code has this id.
json* FakeReferralAccount::item(std::int64_t id) {
  for (auto& entry : items)
    if (entry["id"].get<std::int64_t>() == id) return &entry;
  return nullptr;
}

std::shared_ptr<FakeReferralAccount> FakeReferralAccount::notStarted() {
  auto a = std::make_shared<FakeReferralAccount>();
  a->hasStarted = false;
  a->withCodes = false;
  a->program = json{{"commission_label", "30% recurring"}, {"cookie_days", 30}};
  a->stats = json{{"referrals_count", 0}, {"reward_balance_minor", 0}, {"pending_minor", 0}};
  return a;
}

std::shared_ptr<FakeReferralAccount> FakeReferralAccount::started() {
  auto a = std::make_shared<FakeReferralAccount>();
  a->code = "MARIA15";
  a->link = "https://nelvo.test/r/{slug}";
  a->linkDetail = json{{"slug", "maria-k"}};
  a->share = json{{"link_format", "https://nelvo.test/r/{slug}?code={code}"},
                  {"message_template", "Get 15 % off Nelvo with my link: {link}"}};
  a->program = json{{"discount_percent", 15},
                    {"discount_label", "Get 15 % off your first year"},
                    {"commission_label", "30% recurring"},
                    {"cookie_days", 30},
                    {"is_recurring", true}};
  a->stats = json{{"referrals_count", 12}, {"reward_balance_minor", 3000}, {"pending_minor", 1250}};
  a->payout = json{{"eligible", false}, {"available_minor", 3000}, {"threshold_minor", 5000}};
  a->addCode("MARIA15", true, true, false);
  a->addCode("SUMMER24");
  a->addCode("OLDCODE", false);
  a->activity = referralSampleActivity(3);
  return a;
}

std::shared_ptr<FakeReferralAccount> FakeReferralAccount::atCap() {
  auto a = started();
  // The clear does not reset nextId: started() used 300 to 302, so the five codes added here get
  // 303 to 307.
  a->items.clear();
  a->addCode("MARIA15", true, true, false);
  for (const char* extra : {"SPRING", "SUMMER24", "AUTUMN", "WINTER"}) a->addCode(extra);
  return a;
}

std::shared_ptr<FakeReferralAccount> FakeReferralAccount::allArchived() {
  auto a = started();
  a->link = "https://nelvo.test/r/maria-k";
  for (auto& entry : a->items) entry["is_active"] = false;
  a->payout = json{{"eligible", true}, {"available_minor", 6400}, {"threshold_minor", 5000}};
  return a;
}

// An unset optional leaves its key out altogether, so the client meets a missing field, not a null
// one.
FakeResponse ReferralsApiFixtures::refusal(const FakeReferralRefusal& r) {
  json body{{"success", false}, {"message", r.message}};
  if (r.code) body["error_code"] = *r.code;
  if (r.retryAfterSeconds) body["retry_after_seconds"] = *r.retryAfterSeconds;
  if (r.limit) body["data"] = json{{"limit", *r.limit}};
  return FakeResponse::json(r.status, body);
}

void ReferralsApiFixtures::install(FakeNelvoService& service, std::shared_ptr<FakeReferralAccount> account,
                                   const std::string& prefix) {
  const std::string referrals = prefix + "/referrals";
  const std::string codes = referrals + "/codes";
  service.on("GET", referrals, [account](const FakeRequest& r) {
    if (!referralAuthorised(*account, r)) return referralUnauthorised();
    return FakeResponse::json(200, json{{"success", true}, {"data", account->overviewJson()}});
  });
  service.on("POST", codes, [account](const FakeRequest& r) {
    if (!referralAuthorised(*account, r)) return referralUnauthorised();
    if (account->refuseCreate) return refusal(*account->refuseCreate);
    auto body = r.json();
    // A missing body, a body that is no object and a missing "code" all end as null here, which
    // the string check below refuses with 422. The conditional yields a copy, and the reference
    // keeps it alive.
    const json& code = body && body->is_object() && body->contains("code") ? (*body)["code"] : json();
    if (!code.is_string() || referralTrim(code.get<std::string>()).empty())
      return refusal({422, "The code field is required.", std::string("validation_failed")});
    // Archived codes fill slots as well, so archiving one makes no room. With five items and
    // maxCodes 5, the next create gets 422 with limit 5 in its data.
    if (static_cast<std::int64_t>(account->items.size()) >= account->maxCodes)
      return refusal({422, "Referral code limit reached.", std::string("referral_code_limit_reached"), std::nullopt,
                      account->maxCodes});
    std::string text = code.get<std::string>();
    // The unsigned char parameter matters: toupper is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    json created = account->addCode(text);
    return FakeResponse::json(201, json{{"success", true}, {"data", created}});
  });
  const std::string itemPrefix = codes + "/";
  // The id is part of the path, so PATCH requests are matched by their prefix here instead of by a
  // fixed route. Other requests that reach the fallback get 404 before the token is looked at.
  service.setFallback([account, itemPrefix](const FakeRequest& r) {
    if (r.method != "PATCH" || r.path.rfind(itemPrefix, 0) != 0) return FakeResponse::json(404, json{{"message", "Not found"}});
    if (!referralAuthorised(*account, r)) return referralUnauthorised();
    if (account->refuseToggle) return refusal(*account->refuseToggle);
    std::int64_t id = 0;
    // stoll throws when the rest of the path does not start with a number and when the number is
    // too large; both become 404.
    try {
      id = std::stoll(r.path.substr(itemPrefix.size()));
    } catch (const std::exception&) {
      return FakeResponse::json(404, json{{"message", "Not found"}});
    }
    json* entry = account->item(id);
    auto body = r.json();
    // The body is tested before it is indexed. Indexing a missing "is_active" adds it as null to
    // the parsed body, so it fails the boolean test just as a wrong type does.
    if (!entry || !body || !body->is_object() || !(*body)["is_active"].is_boolean())
      return FakeResponse::json(404, json{{"message", "Not found"}});
    // The state changes before the answer is chosen, so with emptyBody the code is still archived
    // or restored and only a later overview shows it. With unchanged, the answer carries the old
    // value.
    if (account->toggleAnswer != FakeToggleAnswer::unchanged) (*entry)["is_active"] = (*body)["is_active"];
    switch (account->toggleAnswer) {
      case FakeToggleAnswer::itemInData:
      case FakeToggleAnswer::unchanged:
        return FakeResponse::json(200, json{{"success", true}, {"data", *entry}});
      case FakeToggleAnswer::itemUnderDataItem:
        return FakeResponse::json(200, json{{"success", true}, {"data", {{"item", *entry}}}});
      case FakeToggleAnswer::emptyBody:
        break;
    }
    return FakeResponse{200, {}, ""};
  });
}

}  // namespace nelvo::test
