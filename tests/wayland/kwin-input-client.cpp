// nudge-kwin-input-client: a person's keyboard and mouse on a KWin desktop,
// through KWin's fake input protocol (org_kde_kwin_fake_input): the keys go
// to whatever window has the keyboard focus, a consent dialog among them.
//
// KWin offers the protocol only to a program whose desktop file (found by
// the program's path) lists org_kde_kwin_fake_input in its
// X-KDE-Wayland-Interfaces.
//
// Standard input, one command per line:
//   key CODE       presses and releases the evdev key CODE (linux/input-event-codes.h)
//   press CODE     presses it
//   release CODE   releases it
//   place X Y      puts the pointer at X, Y of the desktop (from its top left corner)
// Standard output, flushed at once:
//   ready          the protocol is bound; commands are read
//   ok             the command's events were sent and the compositor read them
//   error TEXT     a command that was not understood, or the compositor is gone
// The client ends when its input closes or the compositor goes away; it
// exits 1 when the compositor offers it no fake input.

#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

constexpr std::uint32_t fakeInputVersion = 4;  // keyboard_key came with version 4
constexpr std::uint32_t released = 0;
constexpr std::uint32_t pressed = 1;

struct Client {
  org_kde_kwin_fake_input* input = nullptr;
  std::uint32_t version = 0;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* client = static_cast<Client*>(data);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= fakeInputVersion) {
    client->input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fakeInputVersion));
    client->version = version;
  }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    say("error cannot connect to the Wayland display");
    return 1;
  }
  Client client;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &client);
  if (wl_display_roundtrip(display) < 0 || !client.input) {
    say("error the compositor offers no org_kde_kwin_fake_input of version 4 to this program");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(client.input, "nudge tests", "a person's keys for the tests");
  if (wl_display_roundtrip(display) < 0) {
    say("error the compositor went away");
    return 1;
  }
  say("ready");
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    char command[16] = {};
    unsigned code = 0;
    unsigned y = 0;
    const int read = std::sscanf(line, "%15s %u %u", command, &code, &y);
    const std::string word = command;
    if (word == "place" && read == 3) {
      org_kde_kwin_fake_input_pointer_motion_absolute(client.input, wl_fixed_from_int(static_cast<int>(code)),
                                                      wl_fixed_from_int(static_cast<int>(y)));
    } else if ((word == "key" || word == "press" || word == "release") && read == 2) {
      if (word != "release") {
        org_kde_kwin_fake_input_keyboard_key(client.input, code, pressed);
      }
      if (word != "press") {
        org_kde_kwin_fake_input_keyboard_key(client.input, code, released);
      }
    } else {
      say("error unknown command");
      continue;
    }
    if (wl_display_roundtrip(display) < 0) {
      say("error the compositor went away");
      return 1;
    }
    say("ok");
  }
  org_kde_kwin_fake_input_destroy(client.input);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
