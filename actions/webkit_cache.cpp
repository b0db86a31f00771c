// The F2 action's browser side on WebKitGTK: the game view's cached downloads
// (memory cache, disk cache, offline application cache).
// Cookies and whatever a page stored on purpose stay: local storage and
// IndexedDB hold game saves (the Flash emulator keeps SharedObjects there).
#include "actions/webkit_cache.h"

#include "actions/game_actions.h"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Longest an action thread waits for WebKit to finish clearing. The window
// may close meanwhile, and then the answer never comes.
constexpr auto CLEAR_WAIT_LIMIT = std::chrono::seconds(60);

struct ClearRequest {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;

    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_changed.notify_all();
    }
};

using SharedRequest = std::shared_ptr<ClearRequest>;

// Main thread only, but for main_thread, which is set before any action runs.
WebKitWebsiteDataManager* data_manager = nullptr;
std::thread::id main_thread;

// The folder as the file system knows it: links resolved as far as it
// exists, the rest as written, with "." and ".." taken away.
std::string real_folder(const std::string& folder) {
    gchar* canonical = g_canonicalize_filename(folder.c_str(), "/");
    std::string path = canonical;
    g_free(canonical);
    std::string rest;
    while (!path.empty()) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved == "/" ? "/" + rest : resolved + (rest.empty() ? "" : "/" + rest);
        }
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            break;
        rest = path.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
        path.erase(slash);
    }
    return "/" + rest;
}

// True when `inner` is `outer` or below it.
bool within(const std::string& inner, const std::string& outer) {
    if (outer == "/")
        return true;
    return inner.compare(0, outer.size(), outer) == 0 &&
           (inner.size() == outer.size() || inner[outer.size()] == '/');
}

std::string user_folder(const char* base) {
    gchar* path = g_build_filename(base, "vellmir", nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SharedRequest> request(static_cast<SharedRequest*>(data));
    webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
    (*request)->finish();
}

// Main thread: start clearing, or give up at once when the view is gone.
gboolean start_clear(gpointer data) {
    auto* request = static_cast<SharedRequest*>(data);
    WebKitWebsiteDataManager* manager = data_manager;
    if (manager == nullptr) {
        (*request)->finish();
        delete request;
        return G_SOURCE_REMOVE;
    }
    const auto types = static_cast<WebKitWebsiteDataTypes>(
        WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
        WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE);
    // A time span of 0 clears everything, whatever its age.
    webkit_website_data_manager_clear(manager, types, 0, nullptr, on_cleared, request);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::string browser_data_folder() { return user_folder(g_get_user_data_dir()); }

std::string browser_http_cache_folder() { return user_folder(g_get_user_cache_dir()); }

bool cache_folder_is_apart(const std::string& cache, const std::string& data) {
    const std::string real_cache = real_folder(cache), real_data = real_folder(data);
    return !within(real_cache, real_data) && !within(real_data, real_cache);
}

std::string browser_cache_folder() {
    const std::string cache = browser_http_cache_folder();
    return cache_folder_is_apart(cache, browser_data_folder()) ? cache : std::string();
}

void set_cache_data_manager(WebKitWebsiteDataManager* manager) {
    if (main_thread == std::thread::id())
        main_thread = std::this_thread::get_id();
    data_manager = manager;
}

void delete_url_cache_entries() {
    auto request = std::make_shared<ClearRequest>();
    if (std::this_thread::get_id() == main_thread) {
        // Nothing to wait for here: the answer needs this very thread.
        start_clear(new SharedRequest(request));
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, start_clear, new SharedRequest(request), nullptr);
    std::unique_lock<std::mutex> lock(request->mutex);
    // The folder walk comes after WebKit has let go of what it cleared.
    request->done_changed.wait_for(lock, CLEAR_WAIT_LIMIT, [&] { return request->done; });
}
