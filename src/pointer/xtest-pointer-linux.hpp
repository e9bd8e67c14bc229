#pragma once

// Relative pointer motion on an X11 display through the XTEST extension,
// spoken with XCB. libxcb.so.1 and libxcb-xtest.so.0 are loaded by name on
// first use (base/library.hpp), so that a process that never moves the
// pointer never loads them. Xwayland is refused: XTEST there moves
// Xwayland's own idea of the pointer, not the one the Wayland desktop shows.
// It is known by its XWAYLAND extension (Xwayland 23.1 and later) or, where
// that is missing, by its RandR outputs' names, "XWAYLAND<n>"
// (libxcb-randr.so.0, loaded only for that look). XCB reports a lost server as a
// connection error instead of ending the process, so a lost display is an
// answer, and the next move connects again.
//
// XCB waits for the server without a bound of its own, so the pointer
// connects the socket itself within the move's deadline
// (pointer/x11-socket-linux.hpp), hands it to xcb_connect_to_fd, and a
// watchdog shuts it down if the connection setup or any reply is not there
// by the deadline: the move is answered with the display that did not
// answer, and the next move connects again.

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/library.hpp"
#include "pointer/backend-linux.hpp"
#include "pointer/watchdog-linux.hpp"
#include "pointer/x11-socket-linux.hpp"

namespace nudge {

inline constexpr const char* xcbLibrary = "libxcb.so.1";
inline constexpr const char* xcbXtestLibrary = "libxcb-xtest.so.0";
inline constexpr const char* xcbRandrLibrary = "libxcb-randr.so.0";
// Xwayland's own extension, and the prefix of its RandR outputs' names.
inline constexpr std::string_view xwaylandExtension = "XWAYLAND";
inline constexpr std::string_view xwaylandOutputPrefix = "XWAYLAND";

// The library functions the pointer calls, typed by XCB's own declarations.
struct XcbFunctions {
  decltype(&xcb_parse_display) parseDisplay = nullptr;
  decltype(&xcb_connect_to_fd) connectToFd = nullptr;
  decltype(&xcb_connection_has_error) connectionHasError = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
  decltype(&xcb_get_extension_data) extensionData = nullptr;
  decltype(&xcb_request_check) requestCheck = nullptr;
  decltype(&xcb_query_extension) queryExtension = nullptr;
  decltype(&xcb_query_extension_reply) queryExtensionReply = nullptr;
  decltype(&xcb_get_setup) setup = nullptr;
  decltype(&xcb_setup_roots_iterator) roots = nullptr;
  decltype(&xcb_test_fake_input_checked) fakeInputChecked = nullptr;
  xcb_extension_t* xtest = nullptr;  // the extension's identity, xcb_test_id
};

// RandR's, bound only when a server has no XWAYLAND extension.
struct XcbRandrFunctions {
  decltype(&xcb_randr_get_screen_resources_current) resources = nullptr;
  decltype(&xcb_randr_get_screen_resources_current_reply) resourcesReply = nullptr;
  decltype(&xcb_randr_get_screen_resources_current_outputs) outputs = nullptr;
  decltype(&xcb_randr_get_screen_resources_current_outputs_length) outputCount = nullptr;
  decltype(&xcb_randr_get_output_info) outputInfo = nullptr;
  decltype(&xcb_randr_get_output_info_reply) outputInfoReply = nullptr;
  decltype(&xcb_randr_get_output_info_name) outputName = nullptr;
  decltype(&xcb_randr_get_output_info_name_length) outputNameLength = nullptr;
  xcb_extension_t* randr = nullptr;  // the extension's identity, xcb_randr_id
};

class XtestPointer final : public PointerBackend {
 public:
  XtestPointer() = default;
  // Closes the connection; the libraries stay loaded until the process ends.
  ~XtestPointer() override;
  XtestPointer(const XtestPointer&) = delete;
  XtestPointer& operator=(const XtestPointer&) = delete;

  // Loads the libraries and connects to the display DISPLAY names, unless
  // connected: a fault when a library does not load, the display does not
  // answer, has no XTEST or is Xwayland.
  Error open(const Deadline& deadline) override;
  // One relative MotionNotify request, connecting first when there is no
  // connection; the request is checked, so count 1 means the server has
  // carried it out.
  Injection inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) override;

  // Xwayland's refusal as 'X11 display "<name>" is Xwayland', any other
  // fault as its text.
  void appendBrief(const Error& fault, ErrorText& text) const override;

  [[nodiscard]] bool bound() const { return functions_.xtest != nullptr; }

 private:
  Error bind();
  Error bindRandr();
  Error connect(const Deadline& deadline);
  // The steps on a connection that may wait for the server. XCB's waits have
  // no bound, so connect runs them under the watchdog armed with the move's
  // deadline; a fault, or the server's silence, closes the connection.
  Error handshake(int fd, int number);
  // A fault when the server is Xwayland or when that cannot be told.
  Error refuseXwayland();
  void disconnect();

  SystemLibrary xcb_{xcbLibrary};
  SystemLibrary xcbXtest_{xcbXtestLibrary};
  SystemLibrary xcbRandr_{xcbRandrLibrary};
  XcbFunctions functions_;   // all null until every one is bound
  XcbRandrFunctions randr_;  // the same
  X11Cookie cookie_;
  SocketWatchdog watchdog_;
  xcb_connection_t* connection_ = nullptr;
  int fd_ = -1;  // the connection's socket, which the watchdog shuts down
};

}  // namespace nudge
