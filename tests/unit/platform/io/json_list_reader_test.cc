#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/io/json_list_reader.h"

namespace nelvo::platform {
using nlohmann::json;

namespace {

// What the reader gave: the rest of the document, and the elements it handed
// over since the last key on a path (objects as documents, to compare).
struct Read {
  json rest;
  json elements = json::array();
  int lists = 0;
};

Read readList(const std::string& text, const std::vector<JsonListReader::Path>& paths) {
  Read read;
  JsonListReader::Handlers handlers;
  handlers.onObject = [&](const FlatJsonObject& object) { read.elements.push_back(object.toJson()); };
  handlers.onOther = [&](const json& value) { read.elements.push_back(value); };
  handlers.onList = [&] { ++read.lists; };
  handlers.onReplaced = [&] {
    read.elements = json::array();
    read.lists = 0;
  };
  read.rest = JsonListReader::parse(text, paths, handlers);
  return read;
}

// The same text read whole: the list at the first path that holds one is
// taken out of the document and is what the reader must have handed over.
Read readWhole(const std::string& text, const std::vector<JsonListReader::Path>& paths) {
  Read read;
  read.rest = json::parse(text);
  for (const auto& path : paths) {
    json* at = &read.rest;
    for (const auto& key : path) {
      if (!at->is_object() || !at->contains(key)) {
        at = nullptr;
        break;
      }
      at = &(*at)[key];
    }
    if (at && at->is_array()) {
      read.elements = *at;
      *at = json::array();
      read.lists = 1;
      break;
    }
  }
  return read;
}

const std::vector<JsonListReader::Path> kServerLists = {{"data"}, {"data", "servers"}};

}  // namespace

TEST(JsonListReaderTest, GivesTheDocumentAndTheListAsReadingItWholeWould) {
  const char* texts[] = {
      // The list under "data", under "data"."servers", and neither.
      R"({"success":true,"data":[{"id":1,"name":"a"},{"id":2,"tags":["x",{"y":[1,2.5,null]}]}],"after":1})",
      R"({"data":{"servers":[{"id":"a","country":{"code":"DE","name":"Germany"}}],"servers_revision":"r1"},"x":[1]})",
      R"({"data":{"id":"solo","servers":{"not":"a list"}}})",
      R"({"data":"text"})",
      R"({"other":[{"a":1}]})",
      R"([{"data":[1,2]}])",
      R"("just text")",
      R"(17)",
      // Elements that are not objects, an empty list, empty objects.
      R"({"data":["text",3,-4,1.5e3,true,false,null,[],[[{"deep":{}}]],{}]})",
      R"({"data":[]})",
      // Keys named like the path below an element or beside the list.
      R"({"data":[{"data":[{"servers":[1]}],"servers":[2]}],"servers":[3]})",
      R"({"meta":{"data":[1]},"data":{"inner":{"servers":[4]},"servers":[5]}})",
      // A key read twice: the last value stands, in the rest and in elements.
      R"({"data":[{"id":"first"}],"data":[{"id":"second"},{"id":"third"}]})",
      R"({"data":[{"id":1}],"data":{"id":"solo"}})",
      R"({"data":{"servers":[{"id":1}],"servers":[{"id":2}]}})",
      R"({"data":{"servers":[{"id":1}],"servers":null}})",
      R"({"data":[{"id":1,"id":2,"c":{"k":1,"k":2}}]})",
      // Texts with escapes and characters beyond ASCII, and large numbers.
      R"({"data":[{"name":"Z\u00fcrich \"1\"\n","flag":"\ud83c\udde9\ud83c\uddea","n":18446744073709551615,"m":-9223372036854775808}]})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Read streamed = readList(text, kServerLists);
    Read whole = readWhole(text, kServerLists);
    EXPECT_EQ(streamed.rest, whole.rest);
    EXPECT_EQ(streamed.elements, whole.elements);
    EXPECT_EQ(streamed.lists, whole.lists);
  }
}

TEST(JsonListReaderTest, ObjectsOfOneShapeReuseTheStorageAndReadTheirOwnMembers) {
  std::vector<json> seen;
  std::vector<const json*> missing;
  JsonListReader::Handlers handlers;
  handlers.onObject = [&](const FlatJsonObject& object) {
    seen.push_back(object.toJson());
    missing.push_back(&object["absent"]);
    EXPECT_EQ(object["name"], seen.back().value("name", json()));
  };
  handlers.onOther = [](const json&) { ADD_FAILURE() << "only objects in this list"; };
  // The second object has a number where the first had a text, and the third
  // fewer members than the second: nothing of an earlier one shows through.
  JsonListReader::parse(R"({"data":[{"name":"long enough to be on the heap","n":1},
                                   {"name":7,"n":"two","extra":[1]},
                                   {"n":3}]})",
                        kServerLists, handlers);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], json::parse(R"({"name":"long enough to be on the heap","n":1})"));
  EXPECT_EQ(seen[1], json::parse(R"({"name":7,"n":"two","extra":[1]})"));
  EXPECT_EQ(seen[2], json::parse(R"({"n":3})"));
  for (const json* value : missing) EXPECT_TRUE(value->is_null());
}

TEST(JsonListReaderTest, InvalidTextThrowsAsParsingItWholeDoes) {
  const char* texts[] = {
      R"({"data":[{"id":1},{"id":2})",  // cut off
      R"({"data":[{"id":1},{"id":2,}]})",
      R"({"data":[{"id":1}]} trailing)",
      "",
      "<html>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string expected;
    try {
      [[maybe_unused]] const json parsed = json::parse(text);
      ADD_FAILURE() << "parsed";
    } catch (const json::parse_error& e) {
      expected = e.what();
    }
    JsonListReader::Handlers handlers;
    handlers.onObject = [](const FlatJsonObject&) {};
    handlers.onOther = [](const json&) {};
    try {
      JsonListReader::parse(text, kServerLists, handlers);
      ADD_FAILURE() << "no error";
    } catch (const json::parse_error& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

TEST(JsonListReaderTest, AnyPathOfObjectKeys) {
  const std::string text = R"({"a":{"b":{"c":[{"x":1},2]},"c":[9]},"b":{"c":[8]}})";
  Read streamed = readList(text, {{"a", "b", "c"}});
  EXPECT_EQ(streamed.rest, json::parse(R"({"a":{"b":{"c":[]},"c":[9]},"b":{"c":[8]}})"));
  EXPECT_EQ(streamed.elements, json::parse(R"([{"x":1},2])"));
  // No paths: the document as it is.
  EXPECT_EQ(readList(text, {}).rest, json::parse(text));
  // No handlers: the elements are dropped.
  EXPECT_EQ(JsonListReader::parse(text, {{"a", "b", "c"}}, {}), streamed.rest);
}

}  // namespace nelvo::platform
