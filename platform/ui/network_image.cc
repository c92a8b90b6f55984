/*
 * Downloads pictures over https, stores each in a file named by the digest of its address, and
 * shows them in an image view. A load checks the address, then either finds the file or waits on a
 * download shared through inFlight_; in both cases the picture is decoded from disk, as the
 * download reports only success or failure. A cache or a view may be destroyed during a request,
 * so the static coroutines carry an alive token and test it after waiting, before they touch their
 * owner.
 */
#include "platform/ui/network_image.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/async/spawn.h"
#include "platform/io/crypto.h"
#include "platform/io/http_client.h"
#include "platform/io/user_dirs.h"

namespace nelvo::platform {

namespace fs = std::filesystem;

namespace {
std::vector<unsigned char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

NetworkImageCache::NetworkImageCache(std::string cacheDir, HttpClient* client)
    : dir_(std::move(cacheDir)), client_(client) {}

NetworkImageCache& NetworkImageCache::shared() {
  static NetworkImageCache* cache = new NetworkImageCache();
  return *cache;
}

std::string NetworkImageCache::cachePathFor(const std::string& url) const {
  const std::string dir = dir_.empty() ? UserDirs::cache() + "/network_images" : dir_;
  // The name is a digest: nothing of the address reaches the file system.
  return dir + "/" + toHex(sha256(url)) + ".img";
}

bool NetworkImageCache::isCached(const std::string& url) const {
  std::error_code ec;
  return fs::is_regular_file(cachePathFor(url), ec);
}

bool NetworkImageCache::acceptable(const std::string& url) const {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  // GLib gives the scheme in lower case, so an address written with HTTPS passes too. Both strings
  // are copied because the pointers belong to uri, which is released below.
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return allowLoopbackHttp_ && scheme == "http" && host == "127.0.0.1";
}

Task<Glib::RefPtr<Gdk::Pixbuf>> NetworkImageCache::load(std::string url, int width, int height) {
  if (!acceptable(url)) co_return Glib::RefPtr<Gdk::Pixbuf>();
  // Worked out before any wait: after the wait below, load uses only its own locals, so it can
  // finish even if the cache has been destroyed meanwhile.
  const std::string path = cachePathFor(url);
  if (!isCached(url)) {
    std::shared_ptr<Completer<bool>> done;
    auto it = inFlight_.find(url);
    if (it != inFlight_.end()) {
      done = it->second;
    } else {
      done = std::make_shared<Completer<bool>>();
      // Registered before the fetch starts, since fetch erases the entry when it ends; the other
      // order could leave a finished entry behind for later calls to wait on.
      inFlight_[url] = done;
      spawn(fetch(this, url, done, alive_.token()));
    }
    Completer<bool> waiting = *done;
    if (!co_await waiting.wait()) co_return Glib::RefPtr<Gdk::Pixbuf>();
  }
  auto pixbuf = AssetImages::decode(readAll(path), width, height);
  if (!pixbuf) {
    // A cached file that no longer decodes is dropped, so the next call fetches again.
    std::error_code ec;
    fs::remove(path, ec);
  }
  co_return pixbuf;
}

Task<void> NetworkImageCache::fetch(NetworkImageCache* self, std::string url, std::shared_ptr<Completer<bool>> done,
                                    AliveToken alive) {
  bool ok = false;
  try {
    HttpClient& client = self->client_ ? *self->client_ : HttpClient::shared();
    HttpHeaders headers;  // no braced list here: g++ 12 mis-compiles those in coroutines
    headers.emplace_back("Accept", "image/*");
    HttpResponse response = co_await client.get(url, std::move(headers), Millis(15000));
    if (!alive.expired() && response.status == 200 && !response.body.empty() &&
        response.body.size() <= kMaxImageBytes) {
      const std::vector<unsigned char> bytes(response.body.begin(), response.body.end());
      // Decoded here only to check that the data is a picture. The raw body is what gets stored,
      // so one file serves every size that load is asked for.
      if (AssetImages::decode(bytes)) {
        const std::string path = self->cachePathFor(url);
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        // Written under another name and then renamed, so isCached does not find the picture while
        // it is still being written.
        const std::string tmp = path + ".part";
        {
          std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
          out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
          ok = static_cast<bool>(out);
        }
        if (ok) fs::rename(tmp, path, ec);
        ok = ok && !ec;
        if (!ok) fs::remove(tmp, ec);
      }
    }
  } catch (...) {
    ok = false;  // transport failure or time-out: no picture this time
  }
  // Erased before the waiters are told, so a load that one of them starts next does not join this
  // finished download; after a failure it tries again.
  if (!alive.expired()) self->inFlight_.erase(url);
  done->complete(ok);
}

NetworkImageView::NetworkImageView(const std::string& url, int width, int height, const std::string& fallbackAsset,
                                   ImageFit fit, NetworkImageCache* cache) {
  setFit(fit);
  set_size_request(width, height);
  // The fallback goes in before the load starts, because a cached picture may arrive during this
  // constructor and would otherwise be replaced by the fallback.
  if (!fallbackAsset.empty()) setAsset(fallbackAsset);
  spawn(run(this, aliveTokenOf(*this), cache ? cache : &NetworkImageCache::shared(), url, width, height));
}

Task<void> NetworkImageView::run(NetworkImageView* self, AliveToken alive, NetworkImageCache* cache, std::string url,
                                 int width, int height) {
  auto pixbuf = co_await cache->load(url, width, height);
  if (alive.expired()) co_return;
  if (pixbuf) {
    self->setPixbuf(pixbuf);
    self->loaded_ = true;
  } else {
    self->failed_ = true;
  }
  self->settled_.emit(static_cast<bool>(pixbuf));
}

}  // namespace nelvo::platform
