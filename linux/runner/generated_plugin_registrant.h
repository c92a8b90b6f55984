#pragma once
#include "platform/embedder/plugin_registry.h"

// Registers the native plugins on the view's registry, in their fixed order.
void register_plugins(nelvo::platform::PluginRegistry* registry);
