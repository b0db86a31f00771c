// The web view's own settings, written once for the game view
// (linux/game_view.cpp) and the benchmarks' bare window
// (bench/reference_browser.cpp). Linux only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// A new web view on `context`: no hardware acceleration (with compositing on,
// a view that reaches past its window is drawn shifted with it), and a page
// may play sound from the start, as the game's sound did in the browser
// control of old, with no click needed first.
//
// The page comes over plain http, so what it may do is written here rather
// than left to WebKit's defaults: a file: page reads no other file and no
// other origin, a script opens a window only from the player's click, and
// there is no web inspector.
//
// With `related`, the view is the related view of that one (WebKit's
// "create" signal asks for such a view): the same context, so the same
// cookies and storage, and the same web process; `context` is then unused.
inline GtkWidget* new_web_view(WebKitWebContext* context, WebKitWebView* related = nullptr) {
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", FALSE,
        nullptr);
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    GtkWidget* view =
        related != nullptr
            ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                      settings, "website-policies", policies, nullptr))
            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                      settings, "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    return view;
}
