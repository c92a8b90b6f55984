#pragma once
// Pictures from the network (country flags) with an on-disk cache. Only https
// addresses are fetched; a picture is decoded at the size it is shown.
#include <gdkmm/pixbuf.h>

#include <map>
#include <memory>
#include <string>

#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/images.h"

namespace nelvo::platform {

class HttpClient;

class NetworkImageCache {
 public:
  static constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;

  // `cacheDir` empty: "<user cache>/network_images". `client` null: the shared client.
  explicit NetworkImageCache(std::string cacheDir = {}, HttpClient* client = nullptr);
  static NetworkImageCache& shared();

  // The picture at `url`, from the disk cache or fetched once (concurrent
  // calls for one address share the download). Null for a non-https address,
  // a failed download, an HTTP error, a body over kMaxImageBytes or data that
  // is no picture. Never throws.
  Task<Glib::RefPtr<Gdk::Pixbuf>> load(std::string url, int width = -1, int height = -1);
  // The file a fetched picture is kept in.
  std::string cachePathFor(const std::string& url) const;
  bool isCached(const std::string& url) const;

  // Tests only: accept plain http from 127.0.0.1 (a loopback fake server).
  void allowLoopbackHttpForTesting(bool allow) { allowLoopbackHttp_ = allow; }

 private:
  bool acceptable(const std::string& url) const;
  static Task<void> fetch(NetworkImageCache* self, std::string url, std::shared_ptr<Completer<bool>> done,
                          AliveToken alive);

  std::string dir_;
  HttpClient* client_;
  bool allowLoopbackHttp_ = false;
  std::map<std::string, std::shared_ptr<Completer<bool>>> inFlight_;
  AliveScope alive_;
};

// An image view that shows a network picture once it has arrived (and the
// fallback asset until then, or for good when it never comes).
class NetworkImageView : public ImageView {
 public:
  NetworkImageView(const std::string& url, int width, int height, const std::string& fallbackAsset = {},
                   ImageFit fit = ImageFit::kCover, NetworkImageCache* cache = nullptr);
  bool loaded() const { return loaded_; }
  // True once the load has ended without a picture (refused address, HTTP
  // error, too large, no picture, time-out).
  bool failed() const { return failed_; }
  // Emitted once when the load ends: true with a picture, false without.
  // A picture already on disk may arrive during construction: check
  // loaded()/failed() before waiting for the signal.
  sigc::signal<void(bool)>& signalSettled() { return settled_; }

 private:
  static Task<void> run(NetworkImageView* self, AliveToken alive, NetworkImageCache* cache, std::string url, int width,
                        int height);
  bool loaded_ = false;
  bool failed_ = false;
  sigc::signal<void(bool)> settled_;
};

}  // namespace nelvo::platform
