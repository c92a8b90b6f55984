#pragma once
#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// A single-instance application that hosts the application library.
MyApplication* my_application_new();
