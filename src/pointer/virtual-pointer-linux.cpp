// Pointer injection through a Wayland compositor's virtual pointer: one
// connection per process, one motion and frame per move.

#include "pointer/virtual-pointer-linux.hpp"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/system-calls-posix.hpp"
#include "base/system-error.hpp"
#include "pointer/clock-linux.hpp"
#include "pointer/faults.hpp"
#include "pointer/socket-linux.hpp"

namespace nudge {

// The library functions the pointer calls, typed by libwayland-client's own
// declarations, and the core interfaces it names, which are its data.
struct WaylandFunctions {
  decltype(&wl_display_connect) connect = nullptr;
  decltype(&wl_display_connect_to_fd) connectToFd = nullptr;
  decltype(&wl_display_disconnect) disconnect = nullptr;
  decltype(&wl_display_get_fd) fd = nullptr;
  decltype(&wl_display_flush) flush = nullptr;
  decltype(&wl_display_prepare_read) prepareRead = nullptr;
  decltype(&wl_display_cancel_read) cancelRead = nullptr;
  decltype(&wl_display_read_events) readEvents = nullptr;
  decltype(&wl_display_dispatch_pending) dispatchPending = nullptr;
  decltype(&wl_display_get_error) error = nullptr;
  decltype(&wl_display_get_protocol_error) protocolError = nullptr;
  decltype(&wl_proxy_marshal_flags) marshal = nullptr;
  decltype(&wl_proxy_add_listener) addListener = nullptr;
  decltype(&wl_proxy_get_version) version = nullptr;
  decltype(&wl_proxy_destroy) destroy = nullptr;
  const wl_interface* registryInterface = nullptr;
  const wl_interface* callbackInterface = nullptr;
  const wl_interface* seatInterface = nullptr;
};

// The virtual pointer's two interfaces as the protocol defines them, at the
// versions bound: each request's name, its arguments' types ("u" uint, "i"
// int, "f" fixed, "o" object, "n" new object, "?" may be null) and the
// interfaces of its object arguments. The seat's interface is the library's,
// so the tables are made when it is bound.
struct VirtualPointerProtocol {
  explicit VirtualPointerProtocol(const wl_interface* seat) : createTypes{seat, &pointer} {}
  VirtualPointerProtocol(const VirtualPointerProtocol&) = delete;
  VirtualPointerProtocol& operator=(const VirtualPointerProtocol&) = delete;

  const wl_interface* plain[5] = {};  // for requests without object arguments
  const wl_interface* createTypes[2];
  const wl_message managerRequests[2] = {
      {"create_virtual_pointer", "?on", createTypes},
      {"destroy", "", plain},
  };
  const wl_message pointerRequests[9] = {
      {"motion", "uff", plain},   {"motion_absolute", "uuuuu", plain},
      {"button", "uuu", plain},   {"axis", "uuf", plain},
      {"frame", "", plain},       {"axis_source", "u", plain},
      {"axis_stop", "uu", plain}, {"axis_discrete", "uufi", plain},
      {"destroy", "", plain},
  };
  const wl_interface manager{virtualPointerManagerName, 1, 2, managerRequests, 0, nullptr};
  const wl_interface pointer{"zwlr_virtual_pointer_v1", 1, 9, pointerRequests, 0, nullptr};
};

namespace {

// Request opcodes: wl_display's, wl_registry's and the virtual pointer's.
constexpr std::uint32_t displaySync = 0;
constexpr std::uint32_t displayGetRegistry = 1;
constexpr std::uint32_t registryBind = 0;
constexpr std::uint32_t managerCreatePointer = 0;
constexpr std::uint32_t pointerMotion = 0;
constexpr std::uint32_t pointerFrame = 4;

constexpr int fixedFractionBits = 8;  // wl_fixed_t: 24.8 fixed point

std::int32_t fixed(std::int32_t counts) { return counts * (1 << fixedFractionBits); }

std::string_view displayName() {
  const char* name = systemCalls().getenv("WAYLAND_DISPLAY");
  return name && *name ? name : "wayland-0";
}

ErrorText displayText(std::string_view what) {
  ErrorText text;
  text.append("Wayland display \"").append(displayName()).append("\": ").append(what);
  return text;
}

void onGlobal(void* data, wl_proxy*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<VirtualPointer*>(data)->announce(name, interface, version);
}
void onGlobalRemove(void*, wl_proxy*, std::uint32_t) {}
// wl_registry's events, in their order.
struct RegistryListener {
  void (*global)(void*, wl_proxy*, std::uint32_t, const char*, std::uint32_t);
  void (*globalRemove)(void*, wl_proxy*, std::uint32_t);
};
const RegistryListener registryListener{onGlobal, onGlobalRemove};

void onDone(void* data, wl_proxy*, std::uint32_t) { *static_cast<bool*>(data) = true; }
// wl_callback's one event.
struct CallbackListener {
  void (*done)(void*, wl_proxy*, std::uint32_t);
};
const CallbackListener callbackListener{onDone};

// The listeners as the library takes them: a table of functions.
template <typename Listener>
void (**implementation(const Listener& listener))(void) {
  return reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener));
}

}  // namespace

VirtualPointer::VirtualPointer() = default;

VirtualPointer::~VirtualPointer() { close(); }

Error VirtualPointer::bind() {
  if (bound()) return {};
  WaylandFunctions found;
  const LibrarySymbol wayland[] = {
      {"wl_display_connect", found.connect},
      {"wl_display_connect_to_fd", found.connectToFd},
      {"wl_display_disconnect", found.disconnect},
      {"wl_display_get_fd", found.fd},
      {"wl_display_flush", found.flush},
      {"wl_display_prepare_read", found.prepareRead},
      {"wl_display_cancel_read", found.cancelRead},
      {"wl_display_read_events", found.readEvents},
      {"wl_display_dispatch_pending", found.dispatchPending},
      {"wl_display_get_error", found.error},
      {"wl_display_get_protocol_error", found.protocolError},
      {"wl_proxy_marshal_flags", found.marshal},
      {"wl_proxy_add_listener", found.addListener},
      {"wl_proxy_get_version", found.version},
      {"wl_proxy_destroy", found.destroy},
      {"wl_registry_interface", found.registryInterface},
      {"wl_callback_interface", found.callbackInterface},
      {"wl_seat_interface", found.seatInterface},
  };
  if (Error fault = library_.load(wayland)) return fault;
  protocol_ = std::make_unique<VirtualPointerProtocol>(found.seatInterface);
  functions_ = std::make_unique<const WaylandFunctions>(found);
  return {};
}

void VirtualPointer::announce(std::uint32_t name, const char* interface, std::uint32_t version) {
  if (std::strcmp(interface, virtualPointerManagerName) == 0 && version >= virtualPointerManagerVersion) {
    managerName_ = name;
  } else if (std::strcmp(interface, functions_->seatInterface->name) == 0 && seatName_ == 0) {
    seatName_ = name;  // the first seat, the one a desktop of one user has
  }
}

// Drops every object and the connection. Nothing is sent: the compositor
// forgets a client's objects when its connection ends.
void VirtualPointer::close() {
  if (!display_) return;
  for (wl_proxy* proxy : {pointer_, manager_, seat_, registry_}) {
    if (proxy) functions_->destroy(proxy);
  }
  pointer_ = manager_ = seat_ = registry_ = nullptr;
  functions_->disconnect(display_);
  display_ = nullptr;
  managerName_ = seatName_ = 0;
}

Error VirtualPointer::connectionFault() {
  const wl_interface* interface = nullptr;
  std::uint32_t object = 0;
  const int number = functions_->error(display_);
  if (number == EPROTO) {
    const std::uint32_t code = functions_->protocolError(display_, &interface, &object);
    ErrorText text = displayText("the compositor ended the connection with protocol error ");
    text.appendDecimal(std::uint64_t{code});
    if (interface) text.append(" of ").append(interface->name);
    return backendFault(PointerFault::compositorLost, text.append("; the next move connects again").view());
  }
  ErrorText text = displayText("connection lost (");
  appendSystemText(static_cast<std::uint32_t>(number != 0 ? number : EPIPE), text);
  return backendFault(PointerFault::compositorLost, text.append("); the next move connects again").view());
}

Error VirtualPointer::roundTrip(const Deadline& deadline) {
  wl_proxy* callback =
      functions_->marshal(reinterpret_cast<wl_proxy*>(display_), displaySync, functions_->callbackInterface,
                          functions_->version(reinterpret_cast<wl_proxy*>(display_)), 0, nullptr);
  if (!callback) return connectionFault();
  bool done = false;
  functions_->addListener(callback, implementation(callbackListener), &done);
  Error fault;
  while (!done && !fault) {
    if (functions_->prepareRead(display_) != 0) {
      // Events are queued already: handle them first.
      if (functions_->dispatchPending(display_) < 0) fault = connectionFault();
      continue;
    }
    // A full socket buffer takes what it can now; the rest goes on the next turn.
    if (functions_->flush(display_) < 0 && errno != EAGAIN) {
      functions_->cancelRead(display_);
      fault = connectionFault();
      break;
    }
    const std::int64_t left = deadline.left();
    pollfd connection{functions_->fd(display_), POLLIN, 0};
    const int ready = left > 0 ? systemCalls().poll(&connection, 1, static_cast<int>(left)) : 0;
    if (ready <= 0) {
      functions_->cancelRead(display_);
      if (ready == 0) {
        ErrorText text = displayText("the compositor did not answer within ");
        text.appendDecimal(deadline.boundSeconds());
        fault =
            backendFault(PointerFault::compositorUnanswered, text.append(" s; the next move connects again").view());
      } else if (errno != EINTR) {
        ErrorText text = displayText("poll: ");
        appendSystemText(static_cast<std::uint32_t>(errno), text);
        fault = backendFault(PointerFault::compositorLost, text.view());
      }
      continue;
    }
    if (functions_->readEvents(display_) < 0 || functions_->dispatchPending(display_) < 0) fault = connectionFault();
  }
  functions_->destroy(callback);
  return fault;
}

// The socket as libwayland-client finds it: WAYLAND_SOCKET, a descriptor
// the compositor handed down (nothing to wait for), else WAYLAND_DISPLAY (or
// wayland-0): a path when absolute, else a name in XDG_RUNTIME_DIR.
Error VirtualPointer::connect(const Deadline& deadline) {
  const char* handed = systemCalls().getenv("WAYLAND_SOCKET");
  int number = 0;
  if (handed && *handed) {
    display_ = functions_->connect(nullptr);
    number = errno;
  } else {
    const std::string_view name = displayName();
    std::string path;
    if (name.starts_with('/')) {
      path = name;
    } else if (const char* folder = systemCalls().getenv("XDG_RUNTIME_DIR"); folder && *folder == '/') {
      path.append(folder).append("/").append(name);
    }
    const UnixAddress address = unixAddress(path);
    int fd = -1;
    number = path.empty() ? ENOENT : address.error;
    if (number == 0)
      number = connectWithin(reinterpret_cast<const sockaddr*>(&address.address), address.size, deadline, fd);
    if (number == ETIMEDOUT) {
      ErrorText text = displayText("the compositor did not accept the connection within ");
      text.appendDecimal(deadline.boundSeconds()).append(" s");
      return backendFault(PointerFault::compositorUnanswered, text.view());
    }
    // The library owns the socket from here, and closes it when it fails.
    if (number == 0) {
      display_ = functions_->connectToFd(fd);
      number = errno;
    }
  }
  if (display_) return {};
  ErrorText text = displayText("cannot connect (");
  appendSystemText(static_cast<std::uint32_t>(number != 0 ? number : ECONNREFUSED), text);
  return backendFault(PointerFault::compositorUnavailable, text.append(")").view());
}

Error VirtualPointer::open(const Deadline& deadline) {
  if (Error fault = bind()) return fault;
  if (pointer_) return {};
  if (Error fault = connect(deadline)) return fault;
  auto* display = reinterpret_cast<wl_proxy*>(display_);
  registry_ = functions_->marshal(display, displayGetRegistry, functions_->registryInterface,
                                  functions_->version(display), 0, nullptr);
  Error fault;
  if (!registry_) {
    fault = connectionFault();
  } else {
    functions_->addListener(registry_, implementation(registryListener), this);
    fault = roundTrip(deadline);
  }
  if (!fault && managerName_ == 0) {
    ErrorText text = displayText("the compositor does not offer ");
    fault = backendFault(PointerFault::compositorUnavailable, text.append(virtualPointerManagerName).view());
  }
  if (!fault) {
    // wl_registry.bind of an interface the call names: the global, the interface's name and version, the new id.
    manager_ = functions_->marshal(registry_, registryBind, &protocol_->manager, virtualPointerManagerVersion, 0,
                                   managerName_, protocol_->manager.name, virtualPointerManagerVersion, nullptr);
    if (seatName_ != 0) {
      seat_ = functions_->marshal(registry_, registryBind, functions_->seatInterface, waylandSeatVersion, 0, seatName_,
                                  functions_->seatInterface->name, waylandSeatVersion, nullptr);
    }
    // Without a seat the compositor puts the pointer on its default one.
    if (manager_) {
      pointer_ = functions_->marshal(manager_, managerCreatePointer, &protocol_->pointer, virtualPointerManagerVersion,
                                     0, seat_, nullptr);
    }
    fault = pointer_ ? roundTrip(deadline) : connectionFault();
  }
  if (fault) close();
  return fault;
}

Injection VirtualPointer::inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) {
  if (Error fault = open(deadline)) return {0, fault};
  const std::uint32_t version = functions_->version(pointer_);
  // The event's time in milliseconds, on a clock whose base does not matter; it wraps.
  const auto time = static_cast<std::uint32_t>(nowMilliseconds());
  functions_->marshal(pointer_, pointerMotion, nullptr, version, 0, time, fixed(dx), fixed(dy));
  functions_->marshal(pointer_, pointerFrame, nullptr, version, 0);
  if (Error fault = roundTrip(deadline)) {
    close();
    return {0, fault};
  }
  return {1, {}};
}

}  // namespace nudge
