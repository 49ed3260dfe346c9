// Presses keys on a Wayland compositor through one virtual keyboard that
// lives as long as this program, with a full keymap (the default US
// layout). wtype makes a keyboard of the few keys of each run and removes
// it again: the seat then loses its keyboard between runs, and SDL 2.26
// reads a later run's keys with the keycodes of an earlier keymap or not
// at all.
//   fv-keys KEY...     KEY: an X keysym name (Return, F2, Down, a);
//                      sleep=MS waits between keys.
//   fv-keys -          the keys come on standard input, one a line; each
//                      is answered with a line "ok" (or "no KEY") once the
//                      compositor has it.
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

struct find {
  xkb_keysym_t sym;
  xkb_keycode_t code;
  struct xkb_keymap* keymap;
};

static void find_key(struct xkb_keymap* keymap, xkb_keycode_t code, void* data) {
  struct find* f = data;
  if (f->code) return;
  const xkb_keysym_t* syms;
  const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
  for (int i = 0; i < n; ++i)
    if (syms[i] == f->sym) f->code = code;
}

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: fv-keys KEY...\n");
    return 64;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "fv-keys: no Wayland display\n");
    return 69;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, NULL);
  wl_display_roundtrip(display);
  if (!seat || !manager) {
    fprintf(stderr, "fv-keys: the compositor has no virtual keyboard\n");
    return 69;
  }
  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  struct xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    fprintf(stderr, "fv-keys: no keymap\n");
    return 70;
  }
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const size_t size = strlen(text) + 1;
  const int fd = memfd_create("fv-keys-keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) return 70;

  struct zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  wl_display_roundtrip(display);
  int status = 0;
  const int fromStdin = argc == 2 && strcmp(argv[1], "-") == 0;
  char line[256];
  for (int i = 1;; ++i) {
    const char* name;
    if (fromStdin) {
      if (!fgets(line, sizeof line, stdin)) break;
      line[strcspn(line, "\r\n")] = 0;
      if (!*line) continue;
      name = line;
    } else {
      if (i >= argc) break;
      name = argv[i];
    }
    if (strncmp(name, "sleep=", 6) == 0) {
      usleep((useconds_t)atoi(name + 6) * 1000);
      if (fromStdin) printf("ok\n"), fflush(stdout);
      continue;
    }
    struct find f = {xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS), 0, keymap};
    if (f.sym == XKB_KEY_NoSymbol) f.sym = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
    if (f.sym != XKB_KEY_NoSymbol) xkb_keymap_key_for_each(keymap, find_key, &f);
    if (!f.code) {
      fprintf(stderr, "fv-keys: no key for %s\n", name);
      if (fromStdin) printf("no %s\n", name), fflush(stdout);
      status = 65;
      continue;
    }
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), f.code - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
    wl_display_roundtrip(display);
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), f.code - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display);
    if (fromStdin) printf("ok\n"), fflush(stdout);
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return status;
}
