// Drags with the left button on a Wayland compositor through a virtual
// pointer, as a user picks a rectangle with the mouse: to the first point,
// press, to the second point in steps, release, then to the bottom right
// corner. Points are in the compositor's layout of extent WIDTHxHEIGHT (one
// output at 0,0: its pixels).
//   fv-drag WIDTHxHEIGHT X1,Y1 X2,Y2
// The pointer is removed again at the end: the seat has none, and no
// cursor is drawn, as before.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#define BTN_LEFT 0x110

static struct wl_seat* seat;
static struct zwlr_virtual_pointer_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

static struct wl_display* display;
static struct zwlr_virtual_pointer_v1* pointer;
static unsigned width, height;

static void move_to(unsigned x, unsigned y) {
  zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
  zwlr_virtual_pointer_v1_frame(pointer);
  wl_display_roundtrip(display);
  usleep(20000);
}

static void button(int pressed) {
  zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT,
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer);
  wl_display_roundtrip(display);
  if (pressed) usleep(20000);
}

int main(int argc, char** argv) {
  unsigned x1, y1, x2, y2;
  if (argc != 4 || sscanf(argv[1], "%ux%u", &width, &height) != 2 || sscanf(argv[2], "%u,%u", &x1, &y1) != 2 ||
      sscanf(argv[3], "%u,%u", &x2, &y2) != 2 || !width || !height) {
    fprintf(stderr, "usage: fv-drag WIDTHxHEIGHT X1,Y1 X2,Y2\n");
    return 64;
  }
  display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "fv-drag: no Wayland display\n");
    return 69;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, NULL);
  wl_display_roundtrip(display);
  if (!seat || !manager) {
    fprintf(stderr, "fv-drag: the compositor has no virtual pointer\n");
    return 69;
  }
  pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  wl_display_roundtrip(display);
  // A move first, so that the surface under the point has the pointer
  // before the press.
  move_to(x1 + 1, y1 + 1);
  move_to(x1, y1);
  button(1);
  for (int step = 1; step <= 4; ++step) {
    const int x = (int)x1 + ((int)x2 - (int)x1) * step / 4;
    const int y = (int)y1 + ((int)y2 - (int)y1) * step / 4;
    move_to((unsigned)x, (unsigned)y);
  }
  button(0);
  // Away at once, before the picking program has ended: where the pointer
  // was let go is the pick's corner, and a cursor left there would be in
  // the picture that is taken next.
  zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), width - 1, height - 1, width, height);
  zwlr_virtual_pointer_v1_frame(pointer);
  wl_display_roundtrip(display);
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  // Every proxy freed, so that a leak checker (the sanitizer builds) has
  // nothing to report and the exit status stays 0.
  zwlr_virtual_pointer_manager_v1_destroy(manager);
  wl_seat_destroy(seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
