// SPDX-License-Identifier: MIT
// A client that keeps the X server drawing, as a compositor or a browser does on a busy
// desktop: it copies a screen-sized picture between two pictures the server holds, off screen
// (so no window of its lies over anything), a few copies ahead of the server at all times.
// Runs until it is killed or the server goes away. For bench_window.py --load.
#include <xcb/xcb.h>

#include <cstdlib>

int main() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint16_t w = screen->width_in_pixels;
    const uint16_t h = screen->height_in_pixels;
    const xcb_pixmap_t from = xcb_generate_id(c);
    const xcb_pixmap_t to = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, from, screen->root, w, h);
    xcb_create_pixmap(c, screen->root_depth, to, screen->root, w, h);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, from, 0, nullptr);
    // Each batch ends with a request that has a reply; the client waits for the one before, so
    // the server always has one batch queued and never waits for this client.
    constexpr int CopiesPerBatch = 8;
    xcb_get_input_focus_cookie_t previous = xcb_get_input_focus(c);
    for (;;) {
        for (int i = 0; i < CopiesPerBatch; ++i) {
            xcb_copy_area(c, from, to, gc, 0, 0, 0, 0, w, h);
        }
        const xcb_get_input_focus_cookie_t next = xcb_get_input_focus(c);
        xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, previous, nullptr);
        if (reply == nullptr) {
            return 0; // the server has gone
        }
        free(reply); // NOLINT(cppcoreguidelines-no-malloc): xcb hands out malloc'd replies
        previous = next;
    }
}
