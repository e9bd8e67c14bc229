// Pointer injection on X11: one relative motion through XTEST per move.

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/system-calls-posix.hpp"
#include "pointer/faults.hpp"
#include "pointer/xtest-pointer-linux.hpp"

namespace nudge {
namespace {

// XTEST's FakeInput: a MotionNotify whose detail is 1 moves the pointer by
// (x, y) from where it is; no root window and the current time.
constexpr std::uint8_t relativeMotion = 1;

// XCB's own descriptions of the reasons a connection fails or ends.
std::string_view connectionFault(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "socket, pipe or other stream error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "not enough memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request longer than the server accepts";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "invalid display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "no such screen on the display";
    default:
      return "connection error";
  }
}

// The core protocol's name of an X error code, or "" for another.
std::string_view xErrorName(std::uint8_t code) {
  constexpr std::string_view names[] = {
      "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
  };
  return code < std::size(names) ? names[code] : std::string_view{};
}

std::string_view displayName() {
  const char* name = systemCalls().getenv("DISPLAY");
  return name ? name : "";
}

// The text of a display's fault: the display's name, then what went wrong.
ErrorText displayText(std::string_view what, std::string_view more = {}) {
  ErrorText text;
  text.append("X11 display \"").append(displayName()).append("\": ").append(what).append(more);
  return text;
}

Error displayFault(PointerFault code, std::string_view what, std::string_view more = {}) {
  return backendFault(code, displayText(what, more).view());
}

// A server that has not answered by the deadline.
Error unanswered(const Deadline& deadline) {
  ErrorText text = displayText("the server did not answer within ");
  text.appendDecimal(deadline.boundSeconds()).append(" s; the next move connects again");
  return backendFault(PointerFault::displayUnanswered, text.view());
}

}  // namespace

XtestPointer::~XtestPointer() { disconnect(); }

void XtestPointer::disconnect() {
  if (connection_) functions_.disconnect(connection_);
  connection_ = nullptr;
  fd_ = -1;
}

Error XtestPointer::bind() {
  if (bound()) return {};
  XcbFunctions found;
  const LibrarySymbol xcb[] = {
      {"xcb_parse_display", found.parseDisplay},
      {"xcb_connect_to_fd", found.connectToFd},
      {"xcb_connection_has_error", found.connectionHasError},
      {"xcb_disconnect", found.disconnect},
      {"xcb_get_extension_data", found.extensionData},
      {"xcb_request_check", found.requestCheck},
      {"xcb_query_extension", found.queryExtension},
      {"xcb_query_extension_reply", found.queryExtensionReply},
      {"xcb_get_setup", found.setup},
      {"xcb_setup_roots_iterator", found.roots},
  };
  if (Error fault = xcb_.load(xcb)) return fault;
  const LibrarySymbol xtest[] = {
      {"xcb_test_fake_input_checked", found.fakeInputChecked},
      {"xcb_test_id", found.xtest},
  };
  if (Error fault = xcbXtest_.load(xtest)) return fault;
  functions_ = found;
  return {};
}

Error XtestPointer::bindRandr() {
  if (randr_.randr) return {};
  XcbRandrFunctions found;
  const LibrarySymbol randr[] = {
      {"xcb_randr_get_screen_resources_current", found.resources},
      {"xcb_randr_get_screen_resources_current_reply", found.resourcesReply},
      {"xcb_randr_get_screen_resources_current_outputs", found.outputs},
      {"xcb_randr_get_screen_resources_current_outputs_length", found.outputCount},
      {"xcb_randr_get_output_info", found.outputInfo},
      {"xcb_randr_get_output_info_reply", found.outputInfoReply},
      {"xcb_randr_get_output_info_name", found.outputName},
      {"xcb_randr_get_output_info_name_length", found.outputNameLength},
      {"xcb_randr_id", found.randr},
  };
  if (Error fault = xcbRandr_.load(randr)) return fault;
  randr_ = found;
  return {};
}

Error XtestPointer::refuseXwayland() {
  const xcb_query_extension_cookie_t asked = functions_.queryExtension(
      connection_, static_cast<std::uint16_t>(xwaylandExtension.size()), xwaylandExtension.data());
  xcb_query_extension_reply_t* extension = functions_.queryExtensionReply(connection_, asked, nullptr);
  const bool marked = extension && extension->present;
  std::free(extension);
  bool xwayland = marked;
  if (!marked) {
    // Xwayland before 23.1: its outputs' names give it away.
    if (Error fault = bindRandr()) return fault;
    const xcb_query_extension_reply_t* randr = functions_.extensionData(connection_, randr_.randr);
    xcb_screen_t* screen = functions_.roots(functions_.setup(connection_)).data;
    if (randr && randr->present && screen) {
      xcb_randr_get_screen_resources_current_reply_t* resources =
          randr_.resourcesReply(connection_, randr_.resources(connection_, screen->root), nullptr);
      if (resources) {
        const xcb_randr_output_t* outputs = randr_.outputs(resources);
        const int count = randr_.outputCount(resources);
        for (int i = 0; i < count && !xwayland; ++i) {
          xcb_randr_get_output_info_reply_t* output = randr_.outputInfoReply(
              connection_, randr_.outputInfo(connection_, outputs[i], resources->config_timestamp), nullptr);
          if (!output) continue;
          const std::string_view name(reinterpret_cast<const char*>(randr_.outputName(output)),
                                      static_cast<std::size_t>(randr_.outputNameLength(output)));
          xwayland = name.starts_with(xwaylandOutputPrefix);
          std::free(output);
        }
        std::free(resources);
      }
    }
  }
  if (const int code = functions_.connectionHasError(connection_); code != 0)
    return displayFault(PointerFault::displayLost, "connection lost: ", connectionFault(code));
  if (xwayland)
    return displayFault(PointerFault::displayIsXwayland,
                        "the server is Xwayland, whose XTEST does not move the desktop's pointer; "
                        "run the host in the Wayland session (WAYLAND_DISPLAY) or give it write access to /dev/uinput");
  return {};
}

Error XtestPointer::connect(const Deadline& deadline) {
  if (connection_) return {};
  char* host = nullptr;
  int number = 0;
  int screen = 0;
  if (!functions_.parseDisplay(systemCalls().getenv("DISPLAY"), &host, &number, &screen))
    return displayFault(PointerFault::displayUnavailable,
                        "cannot connect: ", connectionFault(XCB_CONN_CLOSED_PARSE_ERR));
  const std::string hostName = host ? host : "";
  std::free(host);
  int fd = -1;
  const int error = connectX11Within(hostName, number, deadline, fd);
  if (error == ETIMEDOUT) {
    ErrorText text = displayText("the server did not accept the connection within ");
    text.appendDecimal(deadline.boundSeconds()).append(" s");
    return backendFault(PointerFault::displayUnanswered, text.view());
  }
  // As XCB answers a socket that does not connect.
  if (error != 0)
    return displayFault(PointerFault::displayUnavailable, "cannot connect: ", connectionFault(XCB_CONN_ERROR));
  watchdog_.arm(fd, deadline);
  Error fault = handshake(fd, number);
  if (watchdog_.disarm()) fault = unanswered(deadline);
  if (fault) disconnect();
  return fault;
}

Error XtestPointer::handshake(int fd, int number) {
  // XCB owns the socket from here, and closes it when the setup fails.
  connection_ = functions_.connectToFd(fd, cookie_.find(fd, number));
  fd_ = fd;
  if (const int code = functions_.connectionHasError(connection_); code != 0)
    return displayFault(PointerFault::displayUnavailable, "cannot connect: ", connectionFault(code));
  const xcb_query_extension_reply_t* xtest = functions_.extensionData(connection_, functions_.xtest);
  if (const int code = functions_.connectionHasError(connection_); code != 0)
    return displayFault(PointerFault::displayLost, "connection lost: ", connectionFault(code));
  if (!xtest || !xtest->present)
    return displayFault(PointerFault::displayUnavailable, "the server has no XTEST extension");
  return refuseXwayland();
}

Error XtestPointer::open(const Deadline& deadline) {
  if (Error fault = bind()) return fault;
  return connect(deadline);
}

void XtestPointer::appendBrief(const Error& fault, ErrorText& text) const {
  if (fault.code() == PointerFault::displayIsXwayland) {
    text.append("X11 display \"").append(displayName()).append("\" is Xwayland");
  } else {
    text.append(describe(fault).view());
  }
}

Injection XtestPointer::inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) {
  if (Error fault = open(deadline)) return {0, fault};

  watchdog_.arm(fd_, deadline);
  const xcb_void_cookie_t cookie =
      functions_.fakeInputChecked(connection_, XCB_MOTION_NOTIFY, relativeMotion, XCB_CURRENT_TIME, XCB_NONE,
                                  static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy), 0);
  // Flushes the request and waits for the server's verdict on it.
  xcb_generic_error_t* refusal = functions_.requestCheck(connection_, cookie);
  if (watchdog_.disarm()) {
    std::free(refusal);
    disconnect();
    return {0, unanswered(deadline)};
  }
  if (const int code = functions_.connectionHasError(connection_); code != 0) {
    std::free(refusal);
    disconnect();
    return {0, displayFault(PointerFault::displayLost, "connection lost: ", connectionFault(code))};
  }
  if (refusal) {
    const std::uint8_t code = refusal->error_code;
    std::free(refusal);
    ErrorText text = displayText("the server refused the motion: X error ");
    text.appendDecimal(std::uint64_t{code});
    if (const std::string_view name = xErrorName(code); !name.empty()) text.append(" (").append(name).append(")");
    return {0, backendFault(PointerFault::motionRefused, text.view())};
  }
  return {1, {}};
}

}  // namespace nudge
