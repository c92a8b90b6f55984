#pragma once
/* The one call between the embedder (in the launcher) and the application
   library. Both sides are built from the same tree, so the registry pointer
   may be used as the C++ object it is; the version guards against a library
   from another build. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GtkWidget GtkWidget;

#define NELVO_EMBEDDER_ABI_VERSION 1u
#define NELVO_APP_ENTRY_SYMBOL "nelvo_app_entry"

typedef struct NelvoEmbedderHost {
  uint32_t abi_version;
  /* Entry-point arguments: the program's arguments after its name. */
  int argc;
  const char* const* argv;
  /* nelvo::platform::PluginRegistry*, owned by the view. */
  void* plugin_registry;
  /* The GtkContainer the application draws its root widget into. */
  GtkWidget* view;
} NelvoEmbedderHost;

/* Returns 0 when the application started. */
typedef int (*NelvoAppEntryFn)(const NelvoEmbedderHost* host);

#ifdef __cplusplus
}
#endif
