/*
 * Draws the eye and drives its motion with three animation controllers and a one-shot timer. Phase
 * changes and controller ticks alter the members, currentFrame() folds these into one EyeFrame,
 * onFrameChanged() queues a redraw when that value differs, and on_draw() hands it to the static
 * paint(). Jumps form a loop: a pause from _scheduleFixationThenSaccade(), a target from
 * _beginSaccade(), movement in _onSaccadeTick(), then the next pause from _onSaccadeStatus(). The
 * loop runs only while motionActive_ is set and the widget is mapped; on_map() picks it up again.
 * All eyes share one cache of blurred glow masks.
 */
#include "ui/widgets/nelvo_eye_connect.h"

#include <atkmm/object.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/ui/painting.h"

namespace nelvo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLookRange = 0.14;
constexpr platform::Color kRim{0xFF0A0A0Au};
constexpr platform::Color kIris{0xFFF7C80Au};

// Three box blurs in a row approximate a Gaussian of `sigma` (in pixels).
std::vector<int> boxesForGauss(double sigma, int n) {
  // Ideal width of n equal boxes whose summed variance matches sigma squared. For sigma 22 and n 3
  // it is about 44.01, so wl becomes 43 and wu 45; mIdeal is 1.5, m rounds to 2, and the sizes are
  // 43, 43, 45.
  const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
  int wl = static_cast<int>(std::floor(ideal));
  // Widths must be odd so that each box has a centre pixel and a whole radius (box - 1) / 2.
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
  const int m = static_cast<int>(std::lround(mIdeal));
  std::vector<int> sizes;
  for (int i = 0; i < n; ++i) sizes.push_back(i < m ? wl : wu);
  return sizes;
}

// One horizontal or vertical running-sum box blur of radius r over an A8 plane.
void boxBlurPass(std::vector<float>& src, std::vector<float>& dst, int w, int h, int r, bool horizontal) {
  const int lines = horizontal ? h : w;
  const int len = horizontal ? w : h;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  for (int line = 0; line < lines; ++line) {
    auto at = [&](int i) -> float& { return horizontal ? src[line * w + i] : src[i * w + line]; };
    auto out = [&](int i) -> float& { return horizontal ? dst[line * w + i] : dst[i * w + line]; };
    float acc = 0;
    // The first window is centred on pixel 0. Pixels outside the plane count as zero, yet the
    // divisor stays 2r + 1, so the blur fades out at the borders.
    for (int i = -r; i <= r; ++i) acc += (i >= 0 && i < len) ? at(i) : 0.0f;
    for (int i = 0; i < len; ++i) {
      out(i) = acc * inv;
      const int add = i + r + 1, drop = i - r;
      if (add < len) acc += at(add);
      if (drop >= 0) acc -= at(drop);
    }
  }
}

// A disc of `discRadius` px blurred with `sigma` px, centred in a square mask of edge 2*offset.
Cairo::RefPtr<Cairo::ImageSurface> blurredDisc(int edge, double discRadius, double sigma) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_A8, edge, edge);
  {
    auto cr = Cairo::Context::create(surface);
    cr->arc(edge / 2.0, edge / 2.0, discRadius, 0, 2 * kPi);
    cr->set_source_rgba(0, 0, 0, 1);
    cr->fill();
  }
  // Cairo needs a flush before its pixels are touched directly, and mark_dirty() after, or it may
  // work from stale contents.
  surface->flush();
  const int stride = surface->get_stride();
  unsigned char* data = surface->get_data();
  // Floats keep the fractions through all six passes; rounding to bytes happens once, at the end.
  std::vector<float> a(static_cast<std::size_t>(edge) * edge), b(a.size());
  for (int y = 0; y < edge; ++y)
    for (int x = 0; x < edge; ++x) a[y * edge + x] = data[y * stride + x];
  // Each box runs across from a to b and then down from b to a, so the result is back in a
  // whatever the number of boxes.
  for (int box : boxesForGauss(sigma, 3)) {
    const int r = (box - 1) / 2;
    boxBlurPass(a, b, edge, edge, r, true);
    boxBlurPass(b, a, edge, edge, r, false);
  }
  for (int y = 0; y < edge; ++y)
    for (int x = 0; x < edge; ++x)
      data[y * stride + x] = static_cast<unsigned char>(std::clamp(std::lround(a[y * edge + x]), 0L, 255L));
  surface->mark_dirty();
  return surface;
}

double easeIn(double t) { return platform::transformCurve(platform::Curve::kEaseIn, t); }
double easeOut(double t) { return platform::transformCurve(platform::Curve::kEaseOut, t); }

}  // namespace

// ---- glow masks -------------------------------------------------------------

const EyeGlowCache::Masks& EyeGlowCache::masks(int radiusPx) {
  // Raised to 1 before the lookup, so a tiny eye that rounds to 0 pixels shares the entry for 1.
  radiusPx = std::max(radiusPx, 1);
  auto it = masks_.find(radiusPx);
  if (it != masks_.end()) return it->second;
  // The outer disc reaches 0.92 R + 3 sigma (0.66 R): 1.6 R holds both.
  const double extent = std::ceil(1.6 * radiusPx) + 1;
  // extent is a whole number, so the edge is even and the disc's centre lies exactly at
  // originOffset. For radius 100, extent is 161 and the edge 322.
  const int edge = static_cast<int>(2 * extent);
  Masks m;
  m.outer = blurredDisc(edge, 0.92 * radiusPx, 0.22 * radiusPx);
  m.inner = blurredDisc(edge, 0.78 * radiusPx, 0.14 * radiusPx);
  m.originOffset = extent;
  ++blurs_;
  // Sizes change only with the window: a handful of entries is plenty.
  if (masks_.size() >= 6) masks_.erase(masks_.begin());
  // Eviction takes the smallest radius, since the map is ordered by key, not the oldest entry. The
  // returned reference holds until a later call evicts that entry, so use it at once.
  return masks_.emplace(radiusPx, std::move(m)).first->second;
}

EyeGlowCache& NelvoEyeConnect::glowCache() {
  static EyeGlowCache cache;
  return cache;
}

// ---- pure parts ---------------------------------------------------------------

platform::Color NelvoEyeConnect::accentFor(NelvoEyePhase phase) {
  switch (phase) {
    case NelvoEyePhase::connected:
      return platform::Color(0xFF22C55Eu);
    case NelvoEyePhase::error:
      return platform::Color(0xFFE53935u);
    case NelvoEyePhase::idle:
    case NelvoEyePhase::connecting:
      break;
  }
  // Idle and connecting share this colour, so a change between them tweens only the glow.
  return platform::Color(0xFFE19213u);
}

// Resting strengths. Only connected lies above the 0.6 at which paint() adds the inner mask, so
// the other phases settle with the outer halo alone.
double NelvoEyeConnect::_glowStrength(NelvoEyePhase phase) {
  switch (phase) {
    case NelvoEyePhase::idle:
      return 0.22;
    case NelvoEyePhase::connecting:
      return 0.55;
    case NelvoEyePhase::connected:
      return 1.0;
    case NelvoEyePhase::error:
      return 0.4;
  }
  return 0.22;
}

const char* NelvoEyeConnect::accessibleName(NelvoEyePhase phase) {
  switch (phase) {
    case NelvoEyePhase::idle:
      return "CONNECT";
    case NelvoEyePhase::connecting:
      return "CONNECTING";
    case NelvoEyePhase::connected:
      return "CONNECTED";
    case NelvoEyePhase::error:
      return "FAILED";
  }
  return "CONNECT";
}

// x is the share of the blink cycle gone by. The lid shuts over the first 0.09 and opens over the
// next 0.09, so with the 1550 ms cycle a blink takes 279 ms and the eye stays open for the rest.
// At x = 0.045 the result is easeIn(0.5), at 0.135 easeOut(0.5).
double NelvoEyeConnect::blinkClosure(double x) {
  if (x > 0.18) return 0.0;
  if (x < 0.09) return easeIn(std::max(x, 0.0) / 0.09);
  return easeOut(1.0 - (x - 0.09) / 0.09);
}

EyeGeometry NelvoEyeConnect::geometry(double width, double height, const EyeFrame& f) {
  EyeGeometry g;
  g.cx = width / 2;
  g.cy = height / 2;
  g.radius = std::min(width, height) / 2;
  const double R = g.radius;
  // Even a full blink leaves a slit: blink 1 gives 0.02, blink 0.5 gives 0.51.
  const double openness = std::clamp(1.0 - 0.98 * f.blink, 0.02, 1.0);
  g.white = 0.74 * R;
  g.opening = openness * g.white;
  g.iris = 0.58 * R;
  const double maxX = 0.92 * (g.white - g.iris);
  // The iris may shift up or down only as far as the opening allows. Once the opening falls below
  // 0.203 R, at a blink of about 0.74, the limit is 0 and the iris sits at mid-height. The floor
  // of 0 also keeps the clamp's bounds in order.
  const double maxY = std::max(g.opening - 0.35 * g.iris, 0.0);
  g.irisX = g.cx + std::clamp(f.look.x * R * f.lookRange, -maxX, maxX);
  g.irisY = g.cy + std::clamp(f.look.y * R * f.lookRange, -maxY, maxY);
  return g;
}

EyePoint NelvoEyeConnect::_randomLookTarget(EyePoint current, const UnitRandomSource& random) {
  // Rejection sampling with a cap, so a source that keeps returning the same numbers can't hang
  // the loop. Draws come in the order angle, u, v, which matters to a scripted source.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const double angle = random() * 2 * kPi;
    const double u = random();
    const double v = random();
    // About one draw in eight aims near the centre, within 0.25; the rest land between 0.45 and 1.
    // The vertical part is then squashed to 0.68.
    const double radius = u < 0.12 ? 0.25 * v : 0.45 + 0.55 * v;
    EyePoint candidate{std::cos(angle) * radius, std::sin(angle) * radius * 0.68};
    const double dx = candidate.x - current.x, dy = candidate.y - current.y;
    // Demands a jump longer than about 0.42. With draws 0, 0.5, 0.5 the candidate is (0.725, 0):
    // accepted from the centre, refused from (0.5, 0), where the squared distance is only about
    // 0.05.
    if (dx * dx + dy * dy > 0.18) return candidate;
  }
  return {-std::clamp(current.x, -1.0, 1.0), 0.4 * current.y};
}

void NelvoEyeConnect::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, const EyeFrame& f,
                            double deviceScale) {
  const EyeGeometry g = geometry(width, height, f);
  const double R = g.radius;
  if (R <= 0) return;
  cr->save();
  cr->set_antialias(Cairo::ANTIALIAS_DEFAULT);

  // 1. Glow: tinted, faded masks from the cache.
  if (f.glow > 0.01) {
    // Masks are keyed by whole device pixels, and unit scales them back to the exact radius. With
    // R 50.3 at scale 2 the key is 101 and one mask pixel covers about 0.498 user units.
    const int radiusPx = static_cast<int>(std::lround(R * deviceScale));
    const auto& masks = glowCache().masks(radiusPx);
    const double unit = R / std::max(radiusPx, 1);
    auto composite = [&](const Cairo::RefPtr<Cairo::ImageSurface>& mask, double opacity) {
      cr->save();
      cr->translate(g.cx, g.cy);
      cr->scale(unit, unit);
      platform::setSourceColor(cr, f.accent.withOpacity(f.accent.opacity() * opacity));
      // Only the mask's alpha is used and the colour comes from the source. The offset puts the
      // disc's centre on the translated origin.
      cr->mask(mask, -masks.originOffset, -masks.originOffset);
      cr->restore();
    };
    composite(masks.outer, 0.38 * f.glow);
    if (f.glow > 0.6) composite(masks.inner, 0.22 * f.glow);
  }

  // 2. Dark rim and accent ring.
  platform::setSourceColor(cr, kRim);
  cr->arc(g.cx, g.cy, R, 0, 2 * kPi);
  cr->fill();
  platform::setSourceColor(cr, f.accent);
  cr->arc(g.cx, g.cy, 0.88 * R, 0, 2 * kPi);
  cr->fill();

  // 3-5. The white, the iris and its highlight, inside the lids' opening.
  const double W = g.white, G = g.opening, I = g.iris;
  cr->save();
  // Slightly wider than the white, so only its top and bottom are cut. At kLookRange the iris
  // reaches at most 0.14 R + 0.58 R = 0.72 R from the centre, inside the white's 0.74 R.
  cr->rectangle(g.cx - 1.025 * W, g.cy - G, 2.05 * W, 2 * G);
  cr->clip();
  platform::setSourceColor(cr, platform::kWhite);
  cr->arc(g.cx, g.cy, W, 0, 2 * kPi);
  cr->fill();
  platform::setSourceColor(cr, kIris);
  cr->arc(g.irisX, g.irisY, I, 0, 2 * kPi);
  cr->fill();
  // Cairo's y axis points down, so a negative angle puts the highlight at the upper right.
  const double angle = -30.0 * kPi / 180.0;
  platform::setSourceColor(cr, platform::kWhite);
  cr->arc(g.irisX + std::cos(angle) * I, g.irisY + std::sin(angle) * I, 0.105 * R, 0, 2 * kPi);
  cr->fill();
  cr->restore();

  // 6. Lids while the eye is closing.
  if (f.blink > 0.04) {
    cr->save();
    cr->arc(g.cx, g.cy, W, 0, 2 * kPi);
    cr->clip();
    platform::setSourceColor(cr, f.accent.withOpacity(f.accent.opacity() * 0.92));
    // Each lid fills the W - G between the edge of the white and the opening; the clip rounds its
    // outer side.
    cr->rectangle(g.cx - 1.02 * W, g.cy - W, 2.04 * W, W - G);
    cr->rectangle(g.cx - 1.02 * W, g.cy + G, 2.04 * W, W - G);
    cr->fill();
    cr->restore();
    platform::setSourceColor(cr, kRim.withOpacity(0.75));
    cr->set_line_width(std::max(0.028 * R, 1.2));
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    for (double y : {g.cy - G, g.cy + G}) {
      cr->move_to(g.cx - 0.9792 * W, y);
      cr->line_to(g.cx + 0.9792 * W, y);
    }
    // Both edges go into one stroke because the colour is translucent: when the lids nearly meet
    // the lines can overlap, and two strokes would darken the overlap.
    cr->stroke();
  }
  cr->restore();
}

// ---- the view -----------------------------------------------------------------

NelvoEyeConnect::NelvoEyeConnect(double size, NelvoEyePhase phase, UnitRandomSource random)
    : size_(size), phase_(phase), random_(std::move(random)) {
  set_name("nelvo_eye_connect");
  const int edge = static_cast<int>(std::lround(size_ * (1 + 2 * kGlowMargin)));
  set_size_request(edge, edge);
  blink_ = std::make_unique<platform::AnimationController>(*this, kBlinkCycle);
  saccade_ = std::make_unique<platform::AnimationController>(*this, platform::Millis(180));
  tween_ = std::make_unique<platform::AnimationController>(*this, kTween);
  tween_->setCurve(platform::Curve::kEaseOutCubic);
  // With the tween at its end and both ends equal, the first frame already has the phase's own
  // colour and glow.
  tween_->setValue(1.0);
  colorFrom_ = colorTo_ = accentFor(phase_);
  glowFrom_ = glowTo_ = _glowStrength(phase_);
  blinkListener_ = blink_->addListener([this] { onFrameChanged(); });
  saccadeListener_ = saccade_->addListener([this] { _onSaccadeTick(); });
  saccadeStatus_ = saccade_->addStatusListener([this](platform::AnimationStatus s) { _onSaccadeStatus(s); });
  tweenListener_ = tween_->addListener([this] { onFrameChanged(); });
  updateAccessible();
  // The widget isn't mapped yet, so this starts the blink and sets motionActive_, while the first
  // jump waits for on_map().
  if (_isConnecting()) _startConnectingMotion();
}

NelvoEyeConnect::~NelvoEyeConnect() {
  // The timer callback tests this token before it touches the object, so expire it first.
  alive_.reset();
  fixation_.cancel();
}

double NelvoEyeConnect::random() {
  if (random_) return random_();
  // One engine serves every eye without a source of its own and takes no lock, so draw from a
  // single thread.
  static std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

void NelvoEyeConnect::setPhase(NelvoEyePhase phase) {
  if (phase == phase_) return;
  // Taken before phase_ and the tween change, so an interrupted fade goes on from what is visible.
  // Halfway from connecting to connected the glow is 0.775, and a switch to error then runs from
  // 0.775 to 0.4.
  const EyeFrame now = currentFrame();
  colorFrom_ = now.accent;
  glowFrom_ = now.glow;
  phase_ = phase;
  colorTo_ = accentFor(phase_);
  glowTo_ = _glowStrength(phase_);
  tween_->forward(0.0);
  if (_isConnecting())
    _startConnectingMotion();
  else
    _stopConnectingMotion();
  updateAccessible();
  onFrameChanged();
}

void NelvoEyeConnect::setSize(double size) {
  if (size == size_) return;
  size_ = size;
  const int edge = static_cast<int>(std::lround(size_ * (1 + 2 * kGlowMargin)));
  set_size_request(edge, edge);
  queue_draw();
}

void NelvoEyeConnect::setDrawScale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  queue_draw();
}

EyeFrame NelvoEyeConnect::currentFrame() const {
  EyeFrame f;
  const double t = tween_->value();
  f.accent = colorFrom_.lerp(colorTo_, t);
  f.glow = glowFrom_ + (glowTo_ - glowFrom_) * t;
  // In other phases blink, look and lookRange keep their zero defaults, so a resting eye yields
  // equal frames.
  if (_isConnecting()) {
    f.blink = blinkClosure(blink_->value());
    f.look = look_;
    f.lookRange = kLookRange;
  }
  return f;
}

void NelvoEyeConnect::onFrameChanged() {
  const EyeFrame f = currentFrame();
  // Ticks that change nothing visible cost no redraw, such as those in the open part of the blink
  // cycle while the iris rests.
  if (lastQueued_ && *lastQueued_ == f) return;
  lastQueued_ = f;
  queue_draw();
}

bool NelvoEyeConnect::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int w = get_allocated_width(), h = get_allocated_height();
  const int deviceScale = get_scale_factor();
  const EyeFrame frame = currentFrame();
  ++paints_;
  auto render = [&](const Cairo::RefPtr<Cairo::Context>& target) {
    const double eyeW = w / (1 + 2 * kGlowMargin), eyeH = h / (1 + 2 * kGlowMargin);
    target->save();
    // Scales about the widget's centre. A width of 160 gives an eye of 100 with 30 of glow margin
    // on each side.
    target->translate(w / 2.0, h / 2.0);
    target->scale(scale_, scale_);
    target->translate(-eyeW / 2, -eyeH / 2);
    // The glow masks are picked for the eye at its own size: a hover or a
    // pulse scales the composited masks with the rest of the drawing, where
    // masks for every scaled radius would blur a new pair on most frames.
    paint(target, eyeW, eyeH, frame, deviceScale);
    target->restore();
    ++renders_;
  };
  // A moving eye paints every frame anew. An eye at rest is repainted only
  // when something over or around it is (a sheet sliding, a fading barrier):
  // then the picture of the last paint is copied instead of drawn again.
  const bool atRest = !motionActive_ && !tween_->isAnimating() && !blink_->isAnimating() && !saccade_->isAnimating();
  if (!atRest || w <= 0 || h <= 0) {
    picture_.reset();
    render(cr);
    return true;
  }
  const bool same = picture_ && picture_->frame == frame && picture_->width == w && picture_->height == h &&
                    picture_->deviceScale == deviceScale && picture_->scale == scale_;
  if (!same) {
    Picture next;
    // Allocated in device pixels, while the device scale lets render() go on working in widget
    // units: 160 at scale 2 makes 320 pixels.
    next.surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w * deviceScale, h * deviceScale);
    cairo_surface_set_device_scale(next.surface->cobj(), deviceScale, deviceScale);
    render(Cairo::Context::create(next.surface));
    next.surface->flush();
    next.frame = frame;
    next.width = w;
    next.height = h;
    next.deviceScale = deviceScale;
    next.scale = scale_;
    picture_ = std::move(next);
  }
  cr->save();
  cr->set_source(picture_->surface, 0, 0);
  cr->paint();
  cr->restore();
  return true;
}

void NelvoEyeConnect::on_map() {
  // Must come first: scheduling does nothing until the widget counts as mapped.
  Gtk::DrawingArea::on_map();
  // Created while connecting but not yet shown: the motion starts now.
  if (motionActive_ && !fixation_.isActive() && !saccade_->isAnimating()) _scheduleFixationThenSaccade();
}

void NelvoEyeConnect::on_unmap() {
  // motionActive_ stays set, which is how on_map() knows to resume.
  fixation_.cancel();
  Gtk::DrawingArea::on_unmap();
}

void NelvoEyeConnect::updateAccessible() {
  auto atk = get_accessible();
  if (!atk) return;
  atk->set_role(Atk::ROLE_PUSH_BUTTON);
  atk->set_name(accessibleName(phase_));
}

void NelvoEyeConnect::_startConnectingMotion() {
  if (!blink_->isAnimating()) {
    blink_->setValue(0.0);
    blink_->repeat(false);
  }
  if (!motionActive_) {
    // Set before scheduling, which returns at once while the flag is false.
    motionActive_ = true;
    _scheduleFixationThenSaccade();
  }
}

void NelvoEyeConnect::_stopConnectingMotion() {
  // Cleared first, so a saccade callback set off by the stop or reset below neither moves look_
  // nor schedules another pause.
  motionActive_ = false;
  fixation_.cancel();
  if (blink_->isAnimating()) blink_->stop();
  blink_->setValue(0.0);
  if (saccade_->isAnimating()) saccade_->stop();
  saccade_->setValue(0.0);
  jumpStart_ = jumpTarget_ = look_ = EyePoint{};
}

void NelvoEyeConnect::_scheduleFixationThenSaccade() {
  fixation_.cancel();
  if (!motionActive_ || !shown()) return;
  // Gives 800 to 2000 ms, as random() stays below 1; a draw of 0.5 gives 1400.
  const auto pause = platform::Millis(800 + static_cast<int>(std::floor(random() * 1201)));
  fixation_ = platform::Timer::oneShot(pause, [this, token = alive_.token()] {
    if (token.expired()) return;
    if (motionActive_ && shown()) _beginSaccade();
  });
}

void NelvoEyeConnect::_beginSaccade() {
  if (!motionActive_ || !shown()) return;
  // Starts from where the iris is now, so a jump cut short by hiding continues without a leap.
  jumpStart_ = look_;
  jumpTarget_ = _randomLookTarget(look_, [this] { return random(); });
  // Gives 180 to 350 ms; a draw of 0.5 gives 265.
  saccade_->setDuration(platform::Millis(180 + static_cast<int>(std::floor(random() * 171))));
  saccade_->forward(0.0);
}

void NelvoEyeConnect::_onSaccadeTick() {
  const double t = platform::transformCurve(platform::Curve::kEaseInOutCubic, saccade_->value());
  if (motionActive_) {
    look_ = {jumpStart_.x + (jumpTarget_.x - jumpStart_.x) * t, jumpStart_.y + (jumpTarget_.y - jumpStart_.y) * t};
  }
  onFrameChanged();
}

void NelvoEyeConnect::_onSaccadeStatus(platform::AnimationStatus status) {
  if (status != platform::AnimationStatus::kCompleted || !motionActive_ || !shown()) return;
  // Lands exactly on the target, so no rounding from the interpolation carries into the next jump.
  jumpStart_ = look_ = jumpTarget_;
  _scheduleFixationThenSaccade();
}

}  // namespace nelvo
