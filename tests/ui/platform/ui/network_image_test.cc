/*
 * Checks an image cache that fetches pictures over HTTP, keeps them in a directory and decodes
 * them at the width asked for. A fake service answers the requests and counts them, which shows
 * whether a load reached the network or was answered from disk or refused beforehand. Each test
 * gets its own cache object and removes the directory at the end.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "platform/async/run.h"
#include "platform/io/http_client.h"
#include "platform/ui/network_image.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/test_pictures.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
namespace fs = std::filesystem;

namespace {

std::string pngBytes() { return nelvo::test::solidPng(6, 4, 0xFF0000FF); }

class NetworkImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nelvo::uitest::ensureGtk();
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("nelvo-netimg-" + std::to_string(getpid()));
    cache = std::make_unique<NetworkImageCache>(dir.string(), &client);
    cache->allowLoopbackHttpForTesting(true);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  HttpClient client;
  nelvo::test::FakeNelvoService svc;
  // Declared after client, so it is destroyed first and the pointer it was given never outlives
  // its target.
  std::unique_ptr<NetworkImageCache> cache;
};

TEST_F(NetworkImageTest, FetchesOnceThenServesFromDisk) {
  svc.on("GET", "/images/flags/de.png", {200, {{"Content-Type", "image/png"}}, pngBytes()});
  const std::string url = svc.baseUrl() + "/images/flags/de.png";
  auto first = runTask(cache->load(url, 12));
  ASSERT_TRUE(first);
  // The source is 6 by 4, so a width of 12 doubles it and the height becomes 8.
  EXPECT_EQ(first->get_width(), 12);  // decoded at the size it is shown
  EXPECT_EQ(first->get_height(), 8);
  EXPECT_TRUE(cache->isCached(url));
  EXPECT_EQ(fs::path(cache->cachePathFor(url)).filename().string().size(), 64u + 4u);  // digest name
  auto second = runTask(cache->load(url));
  ASSERT_TRUE(second);
  // The full 6 pixels come back although the first load asked for 12, so the size of one load does
  // not carry over to the next.
  EXPECT_EQ(second->get_width(), 6);
  EXPECT_EQ(svc.requests("GET", "/images/flags/de.png").size(), 1u);
}

TEST_F(NetworkImageTest, RefusesNonHttpsAndKeepsNothingFromBadAnswers) {
  svc.on("GET", "/missing.png", {404, {}, "nope"});
  svc.on("GET", "/html.png", {200, {{"Content-Type", "text/html"}}, "<html>not a picture</html>"});
  cache->allowLoopbackHttpForTesting(false);
  EXPECT_FALSE(runTask(cache->load(svc.baseUrl() + "/missing.png")));
  EXPECT_FALSE(runTask(cache->load("file:///etc/passwd")));
  EXPECT_FALSE(runTask(cache->load("ftp://example.com/x.png")));
  EXPECT_EQ(svc.requests("GET", "/missing.png").size(), 0u);  // http is never fetched
  cache->allowLoopbackHttpForTesting(true);
  EXPECT_FALSE(runTask(cache->load(svc.baseUrl() + "/missing.png")));
  // A 200 status is not enough: the body must decode as a picture, or nothing is returned or kept.
  EXPECT_FALSE(runTask(cache->load(svc.baseUrl() + "/html.png")));
  EXPECT_FALSE(cache->isCached(svc.baseUrl() + "/html.png"));
  EXPECT_FALSE(runTask(cache->load("http://127.0.0.1:1/refused.png")));
}

}  // namespace

}  // namespace nelvo::platform
