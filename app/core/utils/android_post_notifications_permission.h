#pragma once
// The desktop has no notification permission: the check always passes.
namespace nelvo {

class AndroidPostNotificationsPermission {
 public:
  static bool isGranted() { return true; }
};

}  // namespace nelvo
