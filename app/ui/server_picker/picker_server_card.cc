/*
 * Builds a card once, in a wide or a narrow arrangement, and later shows other servers in the same
 * widgets. The constructor makes the fixed boxes and labels, then runs the same place steps as
 * `refill`, so a new card and a reused one end up alike. Those steps pack into parent boxes chosen
 * by the arrangement, which must therefore be set first. The flag and the heart are replaced only
 * when they would look different, while the bars are made once.
 */
#include "ui/server_picker/picker_server_card.h"

#include "core/utils/country_utils.h"
#include "ui/components/premium_layout.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

ServerPickerCard::ServerPickerCard(const Gtk::Widget& context, bool wide, const VpnServer& server,
                                   ServerPickerCardFields fields)
    : ClickableWidget(nullptr, nullptr), context_(&context), wide_(wide) {
  const bool dark = Tokens::isDark(context);
  box_ = Gtk::manage(new DecoratedBox(PremiumServerPicker::serverPickerCardDecoration(context, fields.selected)));
  name_ = pickerLabel("", wide ? 16 : 14, 700, Tokens::textPrimary(dark));
  address_ = pickerLabel("", 11.5, 500, PremiumServerPicker::pickerLabelColorOf(context));
  placeTexts(server);
  info_ = pickerHBox(8);
  info_->pack_start(*address_, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Widget* content = nullptr;
  if (wide) {
    auto* line = pickerHBox(12);
    flagParent_ = line;
    auto* col = pickerVBox(4);
    col->set_valign(Gtk::ALIGN_CENTER);
    auto* top = pickerHBox(8);
    top->pack_start(*name_, Gtk::PACK_EXPAND_WIDGET);
    // The wide card's heart shares the name's row; the narrow one's shares the flag's, so there
    // both parents are the same box.
    heartParent_ = top;
    col->pack_start(*top, Gtk::PACK_SHRINK);
    col->pack_start(*info_, Gtk::PACK_SHRINK);
    line->pack_start(*col, Gtk::PACK_EXPAND_WIDGET);
    content = line;
  } else {
    auto* col = pickerVBox(8);
    auto* top = pickerHBox();
    flagParent_ = top;
    heartParent_ = top;
    col->pack_start(*top, Gtk::PACK_SHRINK);
    col->pack_start(*name_, Gtk::PACK_SHRINK);
    // Packed from the end, the address and bars stay at the tile's bottom edge when the tile is
    // taller than its content.
    col->pack_end(*info_, Gtk::PACK_SHRINK);
    content = col;
  }
  placeFlag(server);
  placeHeart(fields.favorite, fields.onFavorite);
  placeBars(fields.signalLevel);
  content->set_margin_start(12);
  content->set_margin_end(12);
  content->set_margin_top(12);
  content->set_margin_bottom(12);
  box_->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
  add(*box_);
  set_name(wide ? PremiumServerPicker::kRecommendedName : PremiumServerPicker::kGridTileName);
  set_above_child(false);  // the heart takes its own clicks
  applyState(fields);
  show_all();
}

// The arrangement is fixed at construction, so a wide card stays wide whatever server it is
// handed. The callbacks in `fields` must belong to `server`, as they replace the previous
// server's.
void ServerPickerCard::refill(const VpnServer& server, ServerPickerCardFields fields) {
  box_->setDecoration(PremiumServerPicker::serverPickerCardDecoration(*context_, fields.selected));
  placeTexts(server);
  placeFlag(server);
  placeHeart(fields.favorite, fields.onFavorite);
  placeBars(fields.signalLevel);
  applyState(fields);
}

void ServerPickerCard::applyState(const ServerPickerCardFields& fields) {
  // Both values are set on each call: a card dimmed for one server must get its tap and full
  // opacity back for the next, and a newly dimmed one must lose the old tap.
  setOnTap(fields.dimmed ? std::function<void()>() : fields.onTap);
  set_opacity(fields.dimmed ? PremiumServerPicker::kDimmedOpacity : 1.0);
}

void ServerPickerCard::placeTexts(const VpnServer& server) {
  const bool dark = Tokens::isDark(*context_);
  setPickerLabel(*name_, CountryUtils::getServerDisplayLabel(server.city, server.country), wide_ ? 16 : 14, 700,
                 Tokens::textPrimary(dark));
  setPickerLabel(*address_, PremiumLayout::serverIpLine(server), 11.5, 500,
                 PremiumServerPicker::pickerLabelColorOf(*context_));
}

void ServerPickerCard::placeFlag(const VpnServer& server) {
  // The servers of one country share their flag: a tile handed another
  // server of it keeps the picture it has.
  std::string key = server.effectiveFlagUrl().value_or("") + "|" + server.flag;
  if (flag_ && key == flagKey_) return;
  flagKey_ = std::move(key);
  if (flag_) delete flag_;
  flag_ = PremiumLayout::flagCircle(*context_, &server, wide_ ? kWideFlagSize : kFlagSize);
  flagParent_->pack_start(*flag_, Gtk::PACK_SHRINK);
  // On a wide card the text column is already packed, so a new flag would land after it without
  // this move to the front.
  flagParent_->reorder_child(*flag_, 0);
  flag_->show_all();
}

void ServerPickerCard::placeHeart(bool favorite, std::function<void()> onFavorite) {
  if (heart_ && heart_->favorite() == favorite) {
    // Even an unchanged heart needs the new callback, or it would still toggle the server the card
    // showed before.
    heart_->setOnTap(std::move(onFavorite));
    return;
  }
  // A heart of another state is made anew: a card handed another server
  // shows its heart at once, without the change's cross-fade.
  if (heart_) delete heart_;
  heart_ = PremiumServerPicker::_pickerFavoriteButton(*context_, favorite, std::move(onFavorite));
  if (wide_) heartParent_->pack_start(*heart_, Gtk::PACK_SHRINK);
  else heartParent_->pack_end(*heart_, Gtk::PACK_SHRINK);
  heart_->show_all();
}

void ServerPickerCard::placeBars(int level) {
  // A scrolling grid hands its tiles servers of every level: the bars are
  // lit anew, not made anew, which would cost a widget's setup each time.
  if (bars_) {
    bars_->setLevel(level);
    return;
  }
  // The unchecked cast relies on `signalBars` returning a `SignalBars`; a wrapper around it there
  // would break `setLevel` here.
  bars_ = static_cast<SignalBars*>(PremiumLayout::signalBars(level, 12, 3));
  info_->pack_start(*bars_, Gtk::PACK_SHRINK);
  bars_->show_all();
}

}  // namespace nelvo
