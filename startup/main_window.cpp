/*
 * The platform's created event: game hotkeys first, then the game page.
 */
#include "main_window.h"

#include "actions/game_actions.h"
#include "core/game_view.h"

void on_main_window_created() {
    bind_game_hotkeys();
    navigate(GAME_PAGE_URL);
}
