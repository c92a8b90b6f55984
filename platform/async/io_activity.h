#pragma once
// Counts I/O operations in flight (HTTP calls, child processes being waited
// for). The test driver moves a virtual clock only while nothing is in flight,
// so a virtual time-out cannot fire ahead of a real answer.
namespace nelvo::platform {

class IoActivity {
 public:
  static int inFlight();
  static void begin();
  static void end();
};

class IoActivityScope {
 public:
  IoActivityScope() { IoActivity::begin(); }
  ~IoActivityScope() { IoActivity::end(); }
  IoActivityScope(const IoActivityScope&) = delete;
  IoActivityScope& operator=(const IoActivityScope&) = delete;
};

}  // namespace nelvo::platform
