// A widget's own rules: widgets with equal rules share one parsed provider,
// yet each widget still shows its own rules, a change on one leaves the
// others alone, and the shared provider goes with the last widget using it.
#include "platform/ui/css.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::setWidgetCss;

GObject* providerOf(Gtk::Widget& widget) { return G_OBJECT(g_object_get_data(G_OBJECT(widget.gobj()), "nelvo-widget-css")); }

// The text colour the widget's style context computes, as 0xRRGGBB.
unsigned colourOf(Gtk::Widget& widget) {
  GdkRGBA c{};
  gtk_style_context_get_color(widget.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, &c);
  auto channel = [](double v) { return static_cast<unsigned>(v * 255 + 0.5); };
  return channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

TEST(WidgetCssTest, EqualRulesShareOneProviderAndEachWidgetKeepsItsOwn) {
  uitest::ensureGtk();
  Gtk::Box box;
  std::vector<Gtk::Label*> labels;
  for (int i = 0; i < 3; ++i) {
    labels.push_back(Gtk::manage(new Gtk::Label("x")));
    box.pack_start(*labels.back());
  }
  setWidgetCss(*labels[0], "color: #ff0000;");
  setWidgetCss(*labels[1], "color: #ff0000;");
  setWidgetCss(*labels[2], "color: #0000ff;");
  EXPECT_EQ(providerOf(*labels[0]), providerOf(*labels[1]));
  EXPECT_NE(providerOf(*labels[0]), providerOf(*labels[2]));

  struct Case {
    const char* step;
    int widget;
    const char* rules;
    unsigned expected[3];
  };
  const Case cases[] = {
      {"as set", -1, nullptr, {0xff0000, 0xff0000, 0x0000ff}},
      {"one of the sharing pair changes", 1, "color: #00ff00;", {0xff0000, 0x00ff00, 0x0000ff}},
      {"it takes the rules of another", 1, "color: #0000ff;", {0xff0000, 0x0000ff, 0x0000ff}},
      {"the same rules again", 0, "color: #ff0000;", {0xff0000, 0x0000ff, 0x0000ff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    if (c.widget >= 0) setWidgetCss(*labels[c.widget], c.rules);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(colourOf(*labels[i]), c.expected[i]) << "widget " << i;
  }
  EXPECT_EQ(providerOf(*labels[1]), providerOf(*labels[2]));
}

TEST(WidgetCssTest, SharedProviderGoesWithItsLastWidgetAndTheRulesParseAgainAfter) {
  uitest::ensureGtk();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto first = std::make_unique<Gtk::Label>("x");
    auto second = std::make_unique<Gtk::Label>("x");
    setWidgetCss(*first, "color: #123456;");
    setWidgetCss(*second, "color: #123456;");
    GObject* provider = providerOf(*first);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider, providerOf(*second));
    gpointer watched = provider;
    g_object_add_weak_pointer(provider, &watched);
    first.reset();
    EXPECT_NE(watched, nullptr) << "still used by the second widget";
    EXPECT_EQ(colourOf(*second), 0x123456u);
    second.reset();
    EXPECT_EQ(watched, nullptr) << "the provider outlived its last widget";
    // Asked again, the rules are parsed anew and apply.
    Gtk::Label again("x");
    setWidgetCss(again, "color: #123456;");
    EXPECT_EQ(colourOf(again), 0x123456u);
  }
}

}  // namespace
}  // namespace nelvo
