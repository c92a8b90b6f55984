#pragma once
// The connection layer's plain error: a message and nothing else. It sits on
// the VPN branch of the AppException tree so that one catch takes every
// failure, but it keeps the rules of a plain error: user-facing texts read its
// message (UserFacingErrors checks it before other AppExceptions), the error
// handler converts it like any foreign error ("UNKNOWN_ERROR"), and its text
// form is "VpnException: <message>".
#include <exception>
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

  // The failure text of a connect, with the "VPN connect failed:" prefix
  // written once whatever the message already carried.
  static VpnException connectFailed(const std::string& message);
  // The innermost text of an error: its message for a VpnException,
  // otherwise its text form, with every leading "VpnException:" and "VPN
  // connect failed:" taken off (at most 8 rounds), trimmed.
  static std::string rootMessage(std::exception_ptr error);
  static std::string rootMessage(const std::string& text);
};

}  // namespace nelvo
