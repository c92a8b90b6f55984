#pragma once
// Frame sync between a window and the window manager (_NET_WM_FRAME_DRAWN):
// on where the window manager takes part in it, off where none does.
//
// GDK asks whether it does at the end of every frame, and keeps only a "yes":
// while no window manager answers, each frame costs a round trip to the
// display server that blocks the main loop until the answer comes. With the
// sync off nothing else changes, as there is no one to sync with.
typedef struct _GtkWidget GtkWidget;

namespace nelvo::platform {

// Sets the sync of the window `widget` is in (a realised X11 toplevel; other
// windows are left alone) and sets it again whenever the window manager
// changes or the window is mapped again.
void followWindowManagerFrameSync(GtkWidget* widget);

}  // namespace nelvo::platform
