#include "ui/screens/vpn_status/vpn_status_leak_section.h"
