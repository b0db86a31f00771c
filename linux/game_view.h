// The WebKitGTK game view as the GTK main window sees it. Linux only.
#pragma once

#include <gtk/gtk.h>

// Main thread, once: the browser profile and the view, sized for its place
// in the window and not yet loading anything. Marks the calling thread as the
// main thread. Null when WebKit could not make them.
GtkWidget* create_game_view();

// Main thread: the window is going away; navigation and cache requests are
// dropped from now on.
void forget_game_view();
