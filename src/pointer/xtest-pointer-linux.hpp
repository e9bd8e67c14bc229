#pragma once

// Relative pointer motion on an X11 display through the XTEST extension,
// spoken with XCB. libxcb.so.1 and libxcb-xtest.so.0 are bound by name on
// first use, through the system-call table, so that a process that never
// moves the pointer never loads them. XCB reports a lost server as a
// connection error instead of ending the process, so a lost display is an
// answer, and the next move connects again.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>

#include "base/error.hpp"
#include "pointer/injector.hpp"

namespace nudge {

inline constexpr const char* xcbLibrary = "libxcb.so.1";
inline constexpr const char* xcbXtestLibrary = "libxcb-xtest.so.0";

// The library functions the pointer calls, typed by XCB's own declarations.
struct XcbFunctions {
  decltype(&xcb_connect) connect = nullptr;
  decltype(&xcb_connection_has_error) connectionHasError = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
  decltype(&xcb_get_extension_data) extensionData = nullptr;
  decltype(&xcb_request_check) requestCheck = nullptr;
  decltype(&xcb_test_fake_input_checked) fakeInputChecked = nullptr;
  xcb_extension_t* xtest = nullptr;  // the extension's identity, xcb_test_id
};

class XtestPointer {
 public:
  XtestPointer() = default;
  // Closes the connection; the libraries stay loaded until the process ends.
  ~XtestPointer();
  XtestPointer(const XtestPointer&) = delete;
  XtestPointer& operator=(const XtestPointer&) = delete;

  // One relative MotionNotify request on the display named by DISPLAY,
  // connecting first when there is no connection; the request is checked, so
  // count 1 means the server has carried it out.
  Injection inject(std::int32_t dx, std::int32_t dy);

  [[nodiscard]] bool bound() const { return functions_.xtest != nullptr; }
  [[nodiscard]] bool connected() const { return connection_ != nullptr; }

 private:
  Error bind();
  Error connect(const char* display);
  void disconnect();

  XcbFunctions functions_;  // all null until every one is bound
  xcb_connection_t* connection_ = nullptr;
};

}  // namespace nudge
