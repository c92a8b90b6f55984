#pragma once
// Puts a secret (a password with its username) on the desktop clipboard and
// takes it off again after a while: a copied password must not wait there
// for whatever pastes next, days later. The clipboard is emptied only when
// it still holds exactly the copied text; anything copied since stays.
#include <string>

#include "platform/async/clock.h"

namespace nelvo {

inline constexpr platform::Millis kSecretClipboardLifetime{60'000};

// Sets `text` as the clipboard's text and arranges its removal after
// `lifetime` on the current clock. A later call replaces the pending removal
// of an earlier one (the earlier text is gone from the clipboard anyway).
void copySecretToClipboard(const std::string& text, platform::Millis lifetime = kSecretClipboardLifetime);

}  // namespace nelvo
