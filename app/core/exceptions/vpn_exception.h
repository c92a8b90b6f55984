#pragma once
// The connection layer's plain error: a message and nothing else. It sits on
// the VPN branch of the AppException tree so that one catch takes every
// failure, but it keeps the rules of a plain error: user-facing texts read its
// message (UserFacingErrors checks it before other AppExceptions), the error
// handler converts it like any foreign error ("UNKNOWN_ERROR"), and its text
// form is "VpnException: <message>".
#include <string>

#include "core/exceptions/app_exception.h"

namespace nelvo {

class VpnException : public VpnExceptionBase {
 public:
  explicit VpnException(const std::string& message)
      : VpnExceptionBase(message, std::nullopt, nullptr, std::nullopt) {}

  std::string kindName() const override { return "VpnException"; }
  // "VpnException: <message>"
  std::string technicalDetails() const override { return "VpnException: " + message(); }
  [[noreturn]] void raise() const override { throw VpnException(*this); }
};

}  // namespace nelvo
