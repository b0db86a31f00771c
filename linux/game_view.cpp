// The game view on WebKitGTK: the browser's profile (folders, cookies,
// languages), the view itself with its error page and reload keys, and
// navigate() from any thread.
#include "linux/game_view.h"

#include "actions/webkit_cache.h"
#include "core/game_view.h"
#include "core/window_geometry.h"
#include "flash/emulator.h"
#include "linux/web_view.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char COOKIE_FILE[] = "cookies.sqlite";
constexpr char DOM_CACHE_FOLDER[] = "CacheStorage";

// Everything the game view keeps between calls, in one place. Main thread
// only, but for main_thread, which is set once before any other thread runs.
struct GameViewState {
    std::thread::id main_thread;
    // Cleared as soon as the window starts to go away, so that a request
    // handled after that finds nothing to drive. The view holds the web
    // context, and the context its website data manager.
    WebKitWebView* view = nullptr;
    // The running no-answer timer of the load being watched, or 0.
    guint no_answer_timer = 0;
    // Set once the error page has replaced a page whose process ended, until
    // another page commits (however it was asked for: F5, Ctrl+R, the context
    // menu): if the error page's own process ends too, the view is left as it
    // is rather than starting process after process.
    bool stopped_page_shown = false;
    // The "stopped" error page is on its way: its own commit is not another page.
    bool stopped_page_loading = false;
};

GameViewState state;

std::vector<std::string> preferred_languages() {
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
        std::string language = *name;
        if (language == "C" || language == "POSIX")
            language = "en-US";
        else if (language.find_first_of(".@") != std::string::npos)
            continue;  // "de_AT.UTF-8" also comes as plain "de_AT"
        for (char& c : language)
            if (c == '_')
                c = '-';
        bool known = false;
        for (const std::string& l : languages)
            known = known || l == language;
        if (!known)
            languages.push_back(language);
    }
    if (languages.empty())
        languages.emplace_back("en-US");
    return languages;
}

WebKitWebContext* create_web_context() {
    const std::string data_folder = browser_data_folder();
    const std::string cache_folder = browser_http_cache_folder();
    // Left to itself, WebKit keeps HSTS data and the pages' Cache API stores
    // below the cache folder, where F2 deletes every file: they go with the
    // rest of what pages keep on purpose. Only the HTTP disk cache stays there.
    gchar* dom_cache_folder = g_build_filename(data_folder.c_str(), DOM_CACHE_FOLDER, nullptr);
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(),
        "hsts-cache-directory", data_folder.c_str(), "dom-cache-directory", dom_cache_folder,
        nullptr);
    g_free(dom_cache_folder);
    if (data_manager == nullptr)
        return nullptr;

    // The context keeps a reference of its own to the data manager.
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    if (context == nullptr)
        return nullptr;
    // Through the context, once it exists: set on the data manager before it,
    // the cookie store made the context's creation about 13 ms slower here.
    gchar* cookie_file = g_build_filename(data_folder.c_str(), COOKIE_FILE, nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 cookie_file,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookie_file);
    const std::vector<std::string> languages = preferred_languages();
    std::vector<const gchar*> list;
    for (const std::string& l : languages)
        list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
    return context;
}

// Text for the inside of an HTML page: valid UTF-8, and the five characters
// that mean something there written as references.
std::string html_text(const char* text) {
    gchar* valid = g_utf8_make_valid(text != nullptr ? text : "", -1);
    gchar* escaped = g_markup_escape_text(valid, -1);
    std::string result = escaped;
    g_free(escaped);
    g_free(valid);
    return result;
}

// The error page's words, and the language they are in.
struct ErrorWords {
    const char *language, *heading, *address, *reason, *retry;
    // For a page whose process ended under it: the heading, and the reason
    // for a crash and for running out of memory.
    const char *stopped, *crashed, *out_of_memory;
    // The reason for a host that took the connection and never answered.
    const char* no_answer;
};

// The error page's words in the user's language: Chinese where the first
// preferred language is Chinese (traditional characters for Taiwan, Hong Kong
// and Macau), English otherwise.
const ErrorWords& error_words() {
    static const ErrorWords english{"en",
                                    "This page could not be loaded",
                                    "Address:",
                                    "Reason:",
                                    "Press F5 to try again.",
                                    "This page has stopped",
                                    "The page's process ended unexpectedly.",
                                    "The page's process ran out of memory and was ended.",
                                    "The host did not answer for 60 seconds."};
    // The same words in Chinese, simplified and traditional.
    static const ErrorWords simplified{"zh-CN",
                                       "无法加载此网页",
                                       "地址：",
                                       "原因：",
                                       "按 F5 重试。",
                                       "此网页已停止运行",
                                       "网页进程意外结束。",
                                       "网页进程内存不足，已被结束。",
                                       "服务器 60 秒内没有应答。"};
    static const ErrorWords traditional{"zh-TW",
                                        "無法載入此網頁",
                                        "網址：",
                                        "原因：",
                                        "按 F5 重試。",
                                        "此網頁已停止運作",
                                        "網頁處理程序意外結束。",
                                        "網頁處理程序記憶體不足，已被結束。",
                                        "伺服器 60 秒內沒有回應。"};
    const std::string language = preferred_languages().front();
    if (language.compare(0, 2, "zh") != 0)
        return english;
    for (const char* region : {"zh-TW", "zh-HK", "zh-MO"})
        if (language.compare(0, 5, region) == 0)
            return traditional;
    return simplified;
}

// The browser's own page for a page that could not be loaded: what failed,
// why, and that F5 tries again. Plain, self-contained, and laid out in the
// part of the view that the window shows.
std::string error_page(const char* heading, const char* address, const char* reason) {
    const ErrorWords& words = error_words();
    const Rect shown = visible_page_rect();
    char box[160];
    std::snprintf(box, sizeof box, "left:%dpx;top:%dpx;width:%dpx;height:%dpx", shown.left,
                  shown.top, shown.width, shown.height);
    std::string page;
    page += "<!DOCTYPE html><html lang=\"";
    page += words.language;
    page += "\"><head><meta charset=\"utf-8\"><title>";
    page += heading;
    page +=
        "</title><style>"
        "html,body{margin:0;background:#f3f3f1;color:#1e1e1e;font:18px/1.5 sans-serif}"
        "#box{position:fixed;";
    page += box;
    page +=
        ";box-sizing:border-box;padding:64px 72px;overflow:hidden}"
        "h1{margin:0 0 28px;font-size:26px;font-weight:bold}"
        "p{margin:0 0 14px;overflow-wrap:anywhere}"
        ".what{font-weight:bold}"
        "</style></head><body><div id=\"box\"><h1>";
    page += heading;
    page += "</h1><p><span class=\"what\">";
    page += words.address;
    page += "</span> ";
    page += html_text(address);
    page += "</p><p><span class=\"what\">";
    page += words.reason;
    page += "</span> ";
    page += html_text(reason);
    page += "</p><p>";
    page += words.retry;
    page += "</p></div></body></html>";
    return page;
}

// The error page in place of what the view shows or is loading, under
// address, so that a reload asks for that address again. The address is
// copied first: it may be the view's own, which the load replaces.
void show_error_page(WebKitWebView* view, const char* heading, const char* address,
                     const char* reason) {
    const std::string base = address;
    const std::string page = error_page(heading, base.c_str(), reason);
    webkit_web_view_load_alternate_html(view, page.c_str(), base.c_str(), nullptr);
}

// A main-frame page that could not be loaded: the error page in its place,
// under the failed address, so that a reload tries that address again.
// Nothing retries by itself.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* address, GError* error,
                        gpointer) {
    // A load that was stopped, turned into a download or handed elsewhere
    // did not fail: what is shown stays.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
        return FALSE;
    show_error_page(view, error_words().heading, address, error != nullptr ? error->message : "");
    return TRUE;
}

// How long a page may take to start answering. WebKit itself waits for ever
// on a host that takes the connection and never answers, and the window would
// stay white with nothing said; after this the error page says so.
constexpr guint NO_ANSWER_SECONDS = 60;

// The watched load's address is the timer's data.
gboolean on_no_answer(gpointer address) {
    state.no_answer_timer = 0;
    if (state.view == nullptr || !webkit_web_view_is_loading(state.view))
        return G_SOURCE_REMOVE;
    // The page asked for: the main frame's own request (redirects followed),
    // never a frame's inside it; the view's address when there is none yet.
    WebKitWebResource* main = webkit_web_view_get_main_resource(state.view);
    const char* asked = main != nullptr ? webkit_web_resource_get_uri(main) : nullptr;
    show_error_page(state.view, error_words().heading,
                    asked != nullptr ? asked : static_cast<const char*>(address),
                    error_words().no_answer);
    return G_SOURCE_REMOVE;
}

// True when the response is sent as an attachment (Content-Disposition's
// type, before any parameters, is "attachment"): WebKit would download it.
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (headers == nullptr ||
        !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        return false;
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

// No page may drop a file on the player, and nothing in the game needs a
// download: an answer a view would save rather than show is ignored, and the
// frame keeps what it shows. (WebKit itself ignores one it cannot show at
// all.) True when the decision was taken here. For every view of ours.
bool refused_download(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return false;
    WebKitURIResponse* response =
        webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (!is_attachment(response))
        return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (refused_download(decision, type))
        return TRUE;
    return FALSE;  // decided as WebKit would
}

// A page's load is watched from its start until its answer begins to arrive.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (state.no_answer_timer != 0) {
        g_source_remove(state.no_answer_timer);
        state.no_answer_timer = 0;
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        if (state.stopped_page_loading)
            state.stopped_page_loading = false;
        else
            state.stopped_page_shown = false;
    }
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED)
        return;
    const gchar* shown = webkit_web_view_get_uri(view);
    const char* address = shown != nullptr ? shown : "";
    state.no_answer_timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, NO_ANSWER_SECONDS,
                                                       on_no_answer, g_strdup(address), g_free);
}

// The page's process ended under it (it crashed, or the system ended it for
// its memory): left alone, the view would stay as it was, deaf to the keys.
// The error page takes its place under the same address, so that F5 loads
// the game again; nothing reloads by itself.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || state.stopped_page_shown)
        return;
    state.stopped_page_shown = true;
    state.stopped_page_loading = true;
    const ErrorWords& words = error_words();
    const gchar* shown = webkit_web_view_get_uri(view);
    show_error_page(
        view, words.stopped, shown != nullptr ? shown : GAME_PAGE_URL,
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? words.out_of_memory : words.crashed);
}

// The browser's own shortcut keys, while the view has the focus: F5 and
// Ctrl+R reload the page shown (on an error page, the address that failed).
// Every other key goes on to the page.
gboolean on_view_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
    const guint held = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
    const bool f5 = event->keyval == GDK_KEY_F5 && held == 0;
    const bool ctrl_r = gdk_keyval_to_lower(event->keyval) == GDK_KEY_r && held == GDK_CONTROL_MASK;
    if (!f5 && !ctrl_r)
        return FALSE;
    state.stopped_page_shown = false;
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
    return TRUE;
}

// Whatever starts a download anyway (a link with `download`, a page's own
// request to save) finds it cancelled before it has a file to write to.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// Windows the page opens: recharge, the forum, the official site. Only
// from the player's click, only for http and https, each in a plain window
// of our own whose view is a related view of the one that asked: the same
// cookies and storage, so the player stays logged in. Such a window lives
// on its own; closing it leaves the game alone, and it follows the same
// rules for the windows it opens in turn. WebKit builds a related view from
// its opener's configuration, so the emulator's loader runs there too; what
// keeps such a window from the game's network is that the emulator's scheme
// answers the game view alone (and a socket is known by a random id).
constexpr int PAGE_WINDOW_WIDTH = 1024;
constexpr int PAGE_WINDOW_HEIGHT = 768;

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer);

// The window's title: the page's own, or its address until it has one.
void on_page_title(WebKitWebView* view, GParamSpec*, gpointer window) {
    const gchar* title = webkit_web_view_get_title(view);
    if (title == nullptr || *title == '\0')
        title = webkit_web_view_get_uri(view);
    gtk_window_set_title(GTK_WINDOW(window), title != nullptr ? title : "");
}

gboolean on_page_window_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    return refused_download(decision, type) ? TRUE : FALSE;
}

// The page's own window.close(): the window goes, the game stays.
void on_page_close(WebKitWebView* view, gpointer) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(window))
        gtk_widget_destroy(window);
}

void on_ready_to_show(WebKitWebView* view, gpointer) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), PAGE_WINDOW_WIDTH, PAGE_WINDOW_HEIGHT);
    on_page_title(view, nullptr, window);
    g_signal_connect_object(view, "notify::title", G_CALLBACK(on_page_title), window,
                            static_cast<GConnectFlags>(0));
    g_signal_connect_object(view, "notify::uri", G_CALLBACK(on_page_title), window,
                            static_cast<GConnectFlags>(0));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

bool is_web_address(const char* address) {
    const char* scheme = address != nullptr ? g_uri_peek_scheme(address) : nullptr;
    return scheme != nullptr &&
           (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer) {
    if (!webkit_navigation_action_is_user_gesture(action))
        return nullptr;
    if (!is_web_address(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
        return nullptr;
    GtkWidget* view = new_web_view(nullptr, opener);
    if (view == nullptr)
        return nullptr;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_page_window_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_page_close), nullptr);
    return view;
}

// A "javascript:" address runs in the page shown, as a script of its own;
// anything else is loaded. Loaded, WebKit would take the former for a
// navigation: the view's address turns to it, and a web process that is
// still setting up its page when one comes can crash.
gboolean load_address(gpointer address) {
    static constexpr char SCRIPT_SCHEME[] = "javascript:";
    const char* text = static_cast<const char*>(address);
    if (state.view == nullptr) {
        return G_SOURCE_REMOVE;
    }
    if (g_ascii_strncasecmp(text, SCRIPT_SCHEME, sizeof SCRIPT_SCHEME - 1) != 0) {
        webkit_web_view_load_uri(state.view, text);
        return G_SOURCE_REMOVE;
    }
    // Its escapes undone; where one is not a valid escape, the text as it is.
    const char* source = text + sizeof SCRIPT_SCHEME - 1;
    gchar* unescaped = g_uri_unescape_string(source, nullptr);
    webkit_web_view_evaluate_javascript(state.view, unescaped != nullptr ? unescaped : source, -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    g_free(unescaped);
    return G_SOURCE_REMOVE;
}

bool on_main_thread() { return std::this_thread::get_id() == state.main_thread; }

}  // namespace

void navigate(const char* address) {
    if (on_main_thread()) {
        load_address(const_cast<char*>(address));
        return;
    }
    // Handed to the main loop with a copy of the address. Never run on the
    // calling thread, even once the loop has ended: then it simply stays
    // queued until the process exits.
    g_idle_add_full(G_PRIORITY_DEFAULT, load_address, g_strdup(address), g_free);
}
GtkWidget* create_game_view() {
    state.main_thread = std::this_thread::get_id();
    WebKitWebContext* context = create_web_context();
    GtkWidget* view = context != nullptr ? new_web_view(context) : nullptr;
    if (context != nullptr)
        g_object_unref(context);  // the view holds a reference of its own
    if (view == nullptr)
        return nullptr;
    install_flash_emulator(WEBKIT_WEB_VIEW(view));
    // For every view of the context: the game view and the windows it opens.
    g_signal_connect(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), "download-started",
                     G_CALLBACK(on_download_started), nullptr);
    const Rect place = game_view_rect();
    gtk_widget_set_size_request(view, place.width, place.height);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key_press), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    state.view = WEBKIT_WEB_VIEW(view);
    set_cache_data_manager(webkit_web_view_get_website_data_manager(state.view));
    return view;
}

void forget_game_view() {
    state.view = nullptr;
    set_cache_data_manager(nullptr);
}
