// nudge-raw-motion-client: a fullscreen X11 window (under a compositor's
// Xwayland) that reports the XI2 raw motion of the X server's pointer, what
// X11 games read instead of its position, and where the pointer is over it.
// Xwayland hears of motion only while the pointer is over one of its windows.
//
// Standard output, one line per event, flushed at once:
//   ready                    the window is asked for, raw motion selected
//   shown                    the window is on the screen (exposed)
//   enter X Y / motion X Y   the pointer entered or moved over the window
//   raw DX DY                one XI_RawMotion: its unaccelerated x and y
//                            valuators (0 where the event carries none)
// The client runs until the X server goes away or it is killed.

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// XI 2.1 and later deliver raw events to the root window whatever grabs are active.
constexpr std::uint16_t xiMajor = 2;
constexpr std::uint16_t xiMinor = 2;
constexpr unsigned valuatorX = 0;
constexpr unsigned valuatorY = 1;
constexpr double fractionScale = 4294967296.0;  // FP3232's fraction: 32 bits

double value(const xcb_input_fp3232_t& fixed) {
  return static_cast<double>(fixed.integral) + static_cast<double>(fixed.frac) / fractionScale;
}

void report(const xcb_input_raw_motion_event_t* event) {
  const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(event);
  const int words = xcb_input_raw_button_press_valuator_mask_length(event);
  const xcb_input_fp3232_t* raw = xcb_input_raw_button_press_axisvalues_raw(event);
  double axes[2] = {0, 0};
  int next = 0;  // values come in the order of the set bits
  for (unsigned bit = 0; bit < static_cast<unsigned>(words) * 32; ++bit) {
    if ((mask[bit / 32] & (1u << (bit % 32))) == 0) continue;
    if (bit == valuatorX || bit == valuatorY) axes[bit] = value(raw[next]);
    ++next;
  }
  std::printf("raw %.2f %.2f\n", axes[valuatorX], axes[valuatorY]);
  std::fflush(stdout);
}

// A window over the whole screen that no window manager handles (override
// redirect): it needs no decorations (mutter draws an X11 window's frame in
// a helper process of its own) and is shown at once.
void show(xcb_connection_t* connection, const xcb_screen_t* screen) {
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t values[] = {
      screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_POINTER_MOTION};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(connection, window);
  xcb_flush(connection);
}

}  // namespace

int main() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "nudge-raw-motion-client: cannot connect to the X11 display\n");
    return 1;
  }
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
  xcb_input_xi_query_version_reply_t* version =
      extension && extension->present
          ? xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, xiMajor, xiMinor),
                                             nullptr)
          : nullptr;
  if (!version) {
    std::fprintf(stderr, "nudge-raw-motion-client: the X server has no XInput 2\n");
    return 1;
  }
  std::free(version);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t root = screen->root;
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
  xcb_generic_error_t* error =
      xcb_request_check(connection, xcb_input_xi_select_events_checked(connection, root, 1, &mask.head));
  if (error) {
    std::fprintf(stderr, "nudge-raw-motion-client: cannot select raw motion (X error %d)\n", error->error_code);
    return 1;
  }
  show(connection, screen);
  std::printf("ready\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_EXPOSE) {
      std::printf("shown\n");
      std::fflush(stdout);
    } else if (type == XCB_ENTER_NOTIFY || type == XCB_MOTION_NOTIFY) {
      // Enter and motion events share the layout of their coordinates.
      const auto* at = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
      std::printf("%s %d %d\n", type == XCB_ENTER_NOTIFY ? "enter" : "motion", at->event_x, at->event_y);
      std::fflush(stdout);
    } else if (type == XCB_GE_GENERIC && generic->extension == extension->major_opcode &&
               generic->event_type == XCB_INPUT_RAW_MOTION) {
      report(reinterpret_cast<const xcb_input_raw_motion_event_t*>(event));
    }
    std::free(event);
  }
  return 0;
}
