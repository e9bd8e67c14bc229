// nudge-pointer-client: a fullscreen native Wayland window that reports
// where the compositor's pointer is over it, the pointer the user sees.
//
// Standard output, one line per event, flushed at once:
//   ready WIDTH HEIGHT   the window is shown fullscreen at this size
//   enter X Y            the pointer entered the window at surface coordinates X, Y
//   motion X Y           the pointer moved to X, Y
//   leave                the pointer left the window
//   focus / unfocus      the window got or lost the keyboard focus (another
//                        window, such as a dialog, took it)
//   relative DX DY UX UY one zwp_relative_pointer_v1 event: the motion as the
//                        compositor accelerated it, and unaccelerated (what
//                        games read), where the compositor offers the protocol
// Coordinates are printed with two decimals (wl_fixed has eight fraction bits).
// The client runs until the compositor goes away or it is killed.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "relative-pointer-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

constexpr std::int32_t bytesPerPixel = 4;
constexpr std::uint32_t opaqueGrey = 0xff808080;
// The window's size until the compositor names one: a compositor that
// leaves the first size to the client (Sway) makes the window fullscreen
// once it is shown.
constexpr std::int32_t placeholderSize = 64;

struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* shell = nullptr;
  zwp_relative_pointer_manager_v1* relativeManager = nullptr;
  wl_pointer* pointer = nullptr;
  zwp_relative_pointer_v1* relativePointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* shellSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void report(const char* event, wl_fixed_t x, wl_fixed_t y) {
  std::printf("%s %.2f %.2f\n", event, wl_fixed_to_double(x), wl_fixed_to_double(y));
  std::fflush(stdout);
}

void pointerEnter(void*, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) { report("enter", x, y); }
void pointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) { say("leave"); }
void pointerMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) { report("motion", x, y); }
void pointerButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void pointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
// Events of versions above the ones bound (seat 5, xdg_wm_base 1) never come: no handlers.
const wl_pointer_listener pointerListener = {pointerEnter,        pointerLeave, pointerMotion,     pointerButton,
                                             pointerAxis,         pointerFrame, pointerAxisSource, pointerAxisStop,
                                             pointerAxisDiscrete, nullptr};

void relativeMotion(void*, zwp_relative_pointer_v1*, std::uint32_t, std::uint32_t, wl_fixed_t dx, wl_fixed_t dy,
                    wl_fixed_t unacceleratedDx, wl_fixed_t unacceleratedDy) {
  std::printf("relative %.2f %.2f %.2f %.2f\n", wl_fixed_to_double(dx), wl_fixed_to_double(dy),
              wl_fixed_to_double(unacceleratedDx), wl_fixed_to_double(unacceleratedDy));
  std::fflush(stdout);
}
const zwp_relative_pointer_v1_listener relativeListener = {relativeMotion};

void keyboardKeymap(void*, wl_keyboard*, std::uint32_t, int fd, std::uint32_t) { close(fd); }
void keyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { say("focus"); }
void keyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { say("unfocus"); }
void keyboardKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void keyboardModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
}
void keyboardRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                               keyboardKey,    keyboardModifiers, keyboardRepeatInfo};

// The seat may gain its pointer and keyboard only later, when virtual devices appear.
void seatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto* client = static_cast<Client*>(data);
  const bool hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (hasKeyboard && !client->keyboard) {
    client->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(client->keyboard, &keyboardListener, client);
  } else if (!hasKeyboard && client->keyboard) {
    wl_keyboard_release(client->keyboard);
    client->keyboard = nullptr;
  }
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (hasPointer && !client->pointer) {
    client->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(client->pointer, &pointerListener, client);
    if (client->relativeManager) {
      client->relativePointer =
          zwp_relative_pointer_manager_v1_get_relative_pointer(client->relativeManager, client->pointer);
      zwp_relative_pointer_v1_add_listener(client->relativePointer, &relativeListener, client);
    }
  } else if (!hasPointer && client->pointer) {
    if (client->relativePointer) zwp_relative_pointer_v1_destroy(client->relativePointer);
    client->relativePointer = nullptr;
    wl_pointer_release(client->pointer);
    client->pointer = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {seatCapabilities, seatName};

void shellPing(void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); }
const xdg_wm_base_listener shellListener = {shellPing};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* client = static_cast<Client*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    client->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !client->seat) {
    client->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
    wl_seat_add_listener(client->seat, &seatListener, client);
  } else if (std::strcmp(interface, zwp_relative_pointer_manager_v1_interface.name) == 0) {
    client->relativeManager = static_cast<zwp_relative_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_relative_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    client->shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(client->shell, &shellListener, client);
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

// One opaque buffer of the configured size in shared memory.
wl_buffer* paint(Client& client, std::int32_t width, std::int32_t height) {
  const std::int32_t stride = width * bytesPerPixel;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = memfd_create("nudge-pointer-client", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto* words = static_cast<std::uint32_t*>(pixels);
  for (std::size_t i = 0; i < size / sizeof(std::uint32_t); ++i) words[i] = opaqueGrey;
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
  auto* client = static_cast<Client*>(data);
  if (width > 0 && height > 0) {
    client->width = width;
    client->height = height;
  }
}
void toplevelClose(void*, xdg_toplevel*) { std::exit(0); }
const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose, nullptr, nullptr};

void surfaceConfigure(void* data, xdg_surface* shellSurface, std::uint32_t serial) {
  auto* client = static_cast<Client*>(data);
  xdg_surface_ack_configure(shellSurface, serial);
  const bool sized = client->width > 0 && client->height > 0;  // else the compositor has not said its size yet
  const std::int32_t width = sized ? client->width : placeholderSize;
  const std::int32_t height = sized ? client->height : placeholderSize;
  if (client->buffer) wl_buffer_destroy(client->buffer);
  client->buffer = paint(*client, width, height);
  if (!client->buffer) {
    std::fprintf(stderr, "nudge-pointer-client: cannot make a %dx%d buffer\n", width, height);
    std::exit(1);
  }
  wl_surface_attach(client->surface, client->buffer, 0, 0);
  wl_surface_damage(client->surface, 0, 0, width, height);
  wl_surface_commit(client->surface);
  if (!sized) return;
  std::printf("ready %d %d\n", client->width, client->height);
  std::fflush(stdout);
}
const xdg_surface_listener shellSurfaceListener = {surfaceConfigure};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "nudge-pointer-client: cannot connect to the Wayland display\n");
    return 1;
  }
  Client client;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &client);
  wl_display_roundtrip(display);
  if (!client.compositor || !client.shm || !client.shell || !client.seat) {
    std::fprintf(stderr, "nudge-pointer-client: the compositor lacks wl_compositor, wl_shm, xdg_wm_base or wl_seat\n");
    return 1;
  }
  client.surface = wl_compositor_create_surface(client.compositor);
  client.shellSurface = xdg_wm_base_get_xdg_surface(client.shell, client.surface);
  xdg_surface_add_listener(client.shellSurface, &shellSurfaceListener, &client);
  client.toplevel = xdg_surface_get_toplevel(client.shellSurface);
  xdg_toplevel_add_listener(client.toplevel, &toplevelListener, &client);
  xdg_toplevel_set_title(client.toplevel, "nudge pointer client");
  xdg_toplevel_set_fullscreen(client.toplevel, nullptr);
  wl_surface_commit(client.surface);
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}
