// The stand-ins of the desktop's libraries (fake-desktop-linux.hpp).

#include "fake-desktop-linux.hpp"

#include <dlfcn.h>
#include <sys/un.h>
#include <wayland-client-core.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace nudge::fakes {

Desktop* desktop = nullptr;

// Lays the code and an a{sv} dictionary out as a flat run of tokens, which the message readers
// below walk with one index. One result gives seven tokens: number, arrayBegin, entryBegin, text,
// variant, entryEnd, arrayEnd; each further result adds four.
Message response(std::uint32_t code, const std::vector<Result>& results) {
  Message message{{{Token::number, "", code}, {Token::arrayBegin}}};
  for (const Result& r : results) {
    message.tokens.push_back({Token::entryBegin});
    message.tokens.push_back({Token::text, r.key});
    message.tokens.push_back({Token::variant, r.value, 0, r.signature});
    message.tokens.push_back({Token::entryEnd});
  }
  message.tokens.push_back({Token::arrayEnd});
  return message;
}

// Only queues the signal; its handler runs when the host next calls process(). The queue entry
// points into messages, so a message must stay where it is for as long as its signal is pending.
void Portal::signal(const std::string& path, Message message, std::string sender) {
  messages.push_back(std::move(message));
  pending.push_back({std::move(sender), path, &messages.back()});
}

namespace {

Portal& bus() { return desktop->portal; }

// The portal through sd-bus.

// A call's arguments as the tests read them: " " before each, a{sv} as
// {key=value ...}.
std::string rendered(const char* types, va_list& list) {
  // Each type character takes its arguments off the list in turn, so reading one with the wrong
  // type would garble all that follow. For "a{sv}" with count 2 and the entries types, "u", 2 and
  // handle_token, "s", "t1", the result is " {types=2 handle_token=t1}".
  std::string out;
  for (const char* t = types; *t; ++t) {
    out += ' ';
    switch (*t) {
      case 's':
      case 'o':
        out += va_arg(list, const char*);
        break;
      case 'u':
        out += std::to_string(va_arg(list, unsigned));
        break;
      case 'd':
        // Doubles are cut to whole numbers, so a motion of 3.0 reads as "3" and the log does not
        // depend on how a double is printed.
        out += std::to_string(static_cast<int>(va_arg(list, double)));
        break;
      case 'a': {  // a{sv}, from the count and the entries
        // Moves to the closing brace of the type; the loop's own step then goes past it.
        t += std::strlen("{sv}");
        const unsigned count = va_arg(list, unsigned);
        out += '{';
        for (unsigned i = 0; i < count; ++i) {
          out += i ? " " : "";
          out += va_arg(list, const char*);
          const std::string signature = va_arg(list, const char*);
          out += '=';
          // A variant is taken as an unsigned number for "u" and as a C string for any other
          // signature, so an option of another type needs a branch of its own here.
          out += signature == "u" ? std::to_string(va_arg(list, unsigned)) : std::string(va_arg(list, const char*));
        }
        out += '}';
        break;
      }
      default:
        ADD_FAILURE() << "unexpected type " << *t;
    }
  }
  return out;
}

sd_bus* theBus() { return reinterpret_cast<sd_bus*>(desktop); }

// The attempt is logged before the result is decided, so a refused connection shows in calls as
// well.
int openUser(sd_bus** opened) {
  desktop->calls.push_back("connect");
  if (bus().openResult < 0) return bus().openResult;
  *opened = theBus();
  return 0;
}

int uniqueNameOf(sd_bus*, const char** name) {
  *name = Portal::uniqueName;
  return 0;
}

// A null sender is kept as "", which process() takes as any sender. The slot handed out is the
// address of the subscription itself, so subscriptions must not move while the host holds slots.
// The member is logged and stored, but delivery goes by path and sender alone.
int matchSignal(sd_bus*, sd_bus_slot** slot, const char* sender, const char* path, const char*, const char* member,
                sd_bus_message_handler_t handler, void* data) {
  desktop->calls.push_back(std::string("subscribe ") + path + " " + member);
  bus().subscriptions.push_back({sender ? sender : "", path, member, handler, data});
  *slot = reinterpret_cast<sd_bus_slot*>(&bus().subscriptions.back());
  return 0;
}

// Marks the subscription dead instead of erasing it, which leaves the slots of the others valid.
// The slot must be one that matchSignal() gave out.
sd_bus_slot* slotUnref(sd_bus_slot* slot) {
  reinterpret_cast<Subscription*>(slot)->live = false;
  return nullptr;
}

// The value of an option in rendered arguments, e.g. handle_token.
std::string option(const std::string& arguments, const std::string& key) {
  // A plain text search that takes the first hit: handle_token is also the tail of
  // session_handle_token, so it must come first in the arguments. In "{handle_token=t1
  // session_handle_token=s1}" the key is found at 1, the value starts at 14 and the space at 16
  // ends it, giving "t1".
  const std::size_t at = arguments.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 1;
  return arguments.substr(from, arguments.find_first_of(" }", from) - from);
}

// A method call being made: where it goes and its arguments, rendered.
struct MethodCall {
  std::string path, interface, member, arguments;
};
// The host holds pointers to these entries as its messages. A deque keeps its elements in place
// when one is added at the end, so an earlier call stays valid after a later one is made.
std::deque<MethodCall> methodCalls;

int newMethodCall(sd_bus*, sd_bus_message** made, const char*, const char* path, const char* interface,
                  const char* member) {
  methodCalls.push_back({path, interface, member, {}});
  *made = reinterpret_cast<sd_bus_message*>(&methodCalls.back());
  return 0;
}

// rendered() takes the list by reference. Where va_list is an array type, a parameter of that type
// is really a pointer and could not be bound to it; the local copy can, and it leaves the caller's
// list alone.
int appendv(sd_bus_message* message, const char* types, va_list list) {
  va_list copy;
  va_copy(copy, list);
  reinterpret_cast<MethodCall*>(message)->arguments = rendered(types, copy);
  va_end(copy);
  return 0;
}

int readyBus(sd_bus*) { return bus().greets ? 1 : 0; }

// Answers a call: a property, the bus's GetNameOwner, or a request of the
// portal, whose Response follows as a signal. A silent member times out.
int call(sd_bus*, sd_bus_message* message, std::uint64_t microseconds, sd_bus_error* error, sd_bus_message** reply) {
  const MethodCall made = *reinterpret_cast<MethodCall*>(message);
  const std::string& method = made.member;
  const std::string& arguments = made.arguments;
  const bool property = made.interface == "org.freedesktop.DBus.Properties" && method == "Get";
  desktop->calls.push_back(property ? "get " + made.path + arguments + " u" : method + arguments);
  // A property is silenced by its own name, the text after the last space, since the method would
  // be "Get" for every property. Arguments " some.interface version" give "version".
  if (bus().silent.contains(property ? arguments.substr(arguments.rfind(' ') + 1) : method)) {
    // Nothing sleeps: the time the call would have waited is added to the portal's own count, so a
    // timeout of 2500000 microseconds adds 2500 at once.
    bus().milliseconds += static_cast<std::int64_t>(microseconds / 1000);
    return -ETIMEDOUT;
  }
  if (property) {
    if (bus().propertyError) {
      // The text is lent, not copied, which is why errorFree() has nothing to release.
      error->message = bus().propertyError;
      return -EBADR;
    }
    // Any property other than AvailableDeviceTypes is answered with the version. The number
    // travels as text in a variant of signature "u", and read() turns it back.
    const std::uint32_t value = arguments.ends_with("AvailableDeviceTypes") ? bus().availableDevices : bus().version;
    bus().messages.push_back({{{Token::variant, std::to_string(value), 0, "u"}}});
    *reply = reinterpret_cast<sd_bus_message*>(&bus().messages.back());
    return 0;
  }
  if (method == "GetNameOwner") {
    if (bus().ownerError) {
      error->message = bus().ownerError;
      return -EBADR;
    }
    bus().messages.push_back({{{Token::text, Portal::owner}}});
    *reply = reinterpret_cast<sd_bus_message*>(&bus().messages.back());
    return 0;
  }
  if (method == "NotifyPointerMotion") {
    if (!bus().notifyError) return 0;
    error->message = bus().notifyError;
    return -EBADR;
  }
  // What is left is a request to the portal. The reply names a request object whose path ends in
  // the caller's handle_token, and the Response is sent from that same path, so a host that
  // subscribed to the path before the call will get it.
  const std::string request = portalRequestPath + option(arguments, "handle_token");
  bus().messages.push_back({{{Token::text, request}}});
  *reply = reinterpret_cast<sd_bus_message*>(&bus().messages.back());
  // The request was accepted, but its Response never comes; this differs from a silent method,
  // whose call itself times out.
  if (bus().unanswered == method) return 0;
  std::vector<Result> results;
  if (method == "CreateSession")
    results = {{"session_handle", "s", portalSessionPath + option(arguments, "session_handle_token")}};
  if (method == "Start") {
    // The streams entry has a signature the reader must pass over with skip(). Its value can stay
    // empty because a variant is a single token, whatever its type.
    results = {{"streams", "a(ua{sv})", ""}, {"devices", "u", bus().devices}};
    if (!bus().restoreToken.empty()) results.push_back({"restore_token", "s", bus().restoreToken});
  }
  // The sender is the test's choice, so that a Response from a name other than the portal's owner
  // can be tried.
  bus().signal(request, response(bus().codes[method], results), bus().responder);
  return 0;
}

// Logs the message and returns; no reply is made, the handler is not called and the arguments are
// not recorded.
int callMethodAsync(sd_bus*, sd_bus_slot**, const char*, const char* path, const char* interface, const char* member,
                    sd_bus_message_handler_t, void*, const char*, ...) {
  desktop->calls.push_back(std::string("send ") + interface + "." + member + " " + path);
  return 0;
}

int process(sd_bus*, sd_bus_message**) {
  if (bus().processResult < 0) return bus().processResult;
  if (bus().pending.empty()) return 0;
  // Copied and taken off the queue before the handler runs, so a handler that queues or processes
  // signals does not meet this one again.
  const Portal::Signal signal = bus().pending.front();
  bus().pending.pop_front();
  // As the bus does: a subscription that names a sender gets only its signals.
  for (Subscription& s : bus().subscriptions) {
    if (s.live && s.path == signal.path && (s.sender.empty() || s.sender == signal.sender)) {
      s.handler(reinterpret_cast<sd_bus_message*>(signal.message), s.data, nullptr);
      // One subscription at most gets a signal. Stopping here also means the loop does not go on
      // over a list that the handler may have changed.
      break;
    }
  }
  return 1;
}

// With a signal pending it returns at once; otherwise it moves the portal's time on by the whole
// wait, so that the host's deadlines pass without real delay.
int wait(sd_bus*, std::uint64_t microseconds) {
  if (!bus().pending.empty()) return 1;
  bus().milliseconds += static_cast<std::int64_t>(microseconds / 1000);
  return 0;
}

void closeBus(sd_bus*) { desktop->calls.push_back("disconnect"); }
sd_bus* unrefBus(sd_bus*) { return nullptr; }

// Holds for replies and signals only. A call from newMethodCall() has the same pointer type but is
// a MethodCall underneath, and must go to appendv() and call() alone.
Message& of(sd_bus_message* message) { return *reinterpret_cast<Message*>(message); }

// Follows sd_bus_message_read: for "v" the caller passes the expected signature first and then the
// place for the value. A missing token or another signature gives -ENXIO, with the mismatched
// token already passed. Strings are not copied out; they point into the message and live as long
// as it does.
int read(sd_bus_message* m, const char* types, ...) {
  Message& message = of(m);
  va_list list;
  va_start(list, types);
  int result = 1;
  for (const char* t = types; *t && result > 0; ++t) {
    if (message.at >= message.tokens.size()) {
      result = -ENXIO;
      break;
    }
    const Token& token = message.tokens[message.at++];
    std::string type(1, *t);
    if (*t == 'v') {
      type = va_arg(list, const char*);
      if (token.kind != Token::variant || token.signature != type) result = -ENXIO;
    }
    if (result < 0) break;
    if (type == "u") {
      *va_arg(list, std::uint32_t*) =
          token.kind == Token::number ? token.count : static_cast<std::uint32_t>(std::stoul(token.value));
    } else {
      *va_arg(list, const char**) = token.value.c_str();
    }
  }
  va_end(list);
  return result;
}

// Returns 0 without moving when an entry is asked for at the end of the array, which is what ends
// the caller's loop; exitContainer() then steps over that end token.
int enterContainer(sd_bus_message* m, char type, const char*) {
  Message& message = of(m);
  const Token::Kind kind = message.tokens[message.at].kind;
  if (type == 'e' && kind == Token::arrayEnd) return 0;
  EXPECT_EQ(kind, type == 'a' ? Token::arrayBegin : Token::entryBegin);
  ++message.at;
  return 1;
}

// Steps over one token, so the container must have been read or skipped to its end first.
int exitContainer(sd_bus_message* m) {
  ++of(m).at;
  return 1;
}

int peekType(sd_bus_message* m, char* type, const char** contents) {
  const Token& token = of(m).tokens[of(m).at];
  *type = 'v';
  *contents = token.signature.c_str();
  return 1;
}

int skip(sd_bus_message* m, const char*) {
  ++of(m).at;
  return 1;
}

// Messages belong to the portal and to methodCalls, not to the host, so dropping a reference frees
// nothing.
sd_bus_message* messageUnref(sd_bus_message*) { return nullptr; }
void errorFree(sd_bus_error*) {}

const std::map<std::string, void*> sdBusSymbols{
    {"sd_bus_open_user", reinterpret_cast<void*>(openUser)},
    {"sd_bus_get_unique_name", reinterpret_cast<void*>(uniqueNameOf)},
    {"sd_bus_is_ready", reinterpret_cast<void*>(readyBus)},
    {"sd_bus_message_new_method_call", reinterpret_cast<void*>(newMethodCall)},
    {"sd_bus_message_appendv", reinterpret_cast<void*>(appendv)},
    {"sd_bus_match_signal", reinterpret_cast<void*>(matchSignal)},
    {"sd_bus_call", reinterpret_cast<void*>(call)},
    {"sd_bus_call_method_async", reinterpret_cast<void*>(callMethodAsync)},
    {"sd_bus_process", reinterpret_cast<void*>(process)},
    {"sd_bus_wait", reinterpret_cast<void*>(wait)},
    {"sd_bus_close", reinterpret_cast<void*>(closeBus)},
    {"sd_bus_unref", reinterpret_cast<void*>(unrefBus)},
    {"sd_bus_slot_unref", reinterpret_cast<void*>(slotUnref)},
    {"sd_bus_message_read", reinterpret_cast<void*>(read)},
    {"sd_bus_message_enter_container", reinterpret_cast<void*>(enterContainer)},
    {"sd_bus_message_exit_container", reinterpret_cast<void*>(exitContainer)},
    {"sd_bus_message_peek_type", reinterpret_cast<void*>(peekType)},
    {"sd_bus_message_skip", reinterpret_cast<void*>(skip)},
    {"sd_bus_message_unref", reinterpret_cast<void*>(messageUnref)},
    {"sd_bus_error_free", reinterpret_cast<void*>(errorFree)},
};

// An address to stand for any loaded library.
char libraryHandle;

// An X server through XCB: replies are allocated, as the caller frees them.
xcb_extension_t xtestIdentity{"XTEST", 0};
xcb_extension_t randrIdentity{"RANDR", 0};
char connection;
xcb_setup_t setup{};
xcb_screen_t screen{};
// Each id is the output's index in the test's list of outputs, which may therefore hold at most
// four.
xcb_randr_output_t outputIds[] = {0, 1, 2, 3};

template <typename Reply>
Reply* allocated() {
  return static_cast<Reply*>(std::calloc(1, sizeof(Reply)));
}

// The plus sign before each lambda turns it into a plain function pointer, which the cast to void*
// needs.
const std::map<std::string, void*> xcbSymbols{
    {"xcb_parse_display", reinterpret_cast<void*>(+[](const char* name, char** host, int* number, int* screenNumber) {
       // ":N" and "host:N" only, which is all the tests name.
       const std::string display = name ? name : "";
       const std::size_t colon = display.rfind(':');
       // Zero is XCB's sign that the name could not be parsed. Otherwise ":1" gives an empty host
       // and display 1; the host is a strdup copy because the caller frees it.
       if (colon == std::string::npos) return 0;
       *host = strdup(display.substr(0, colon).c_str());
       *number = std::atoi(display.c_str() + colon + 1);
       *screenNumber = 0;
       return 1;
     })},
    {"xcb_connect_to_fd", reinterpret_cast<void*>(+[](int fd, xcb_auth_info_t*) {
       desktop->calls.push_back("x connect " + std::to_string(fd));
       return reinterpret_cast<xcb_connection_t*>(&connection);
     })},
    {"xcb_connection_has_error", reinterpret_cast<void*>(+[](xcb_connection_t*) { return 0; })},
    {"xcb_disconnect", reinterpret_cast<void*>(+[](xcb_connection_t*) { desktop->calls.push_back("x disconnect"); })},
    {"xcb_get_extension_data", reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_extension_t*) {
       static xcb_query_extension_reply_t present{};
       // XTEST and RANDR are always there. Only the query by name below depends on the test,
       // through xwaylandExtension.
       present.present = 1;
       return static_cast<const xcb_query_extension_reply_t*>(&present);
     })},
    {"xcb_query_extension", reinterpret_cast<void*>(+[](xcb_connection_t*, std::uint16_t size, const char* name) {
       desktop->calls.push_back("query " + std::string(name, size));
       // The cookie carries nothing, so the reply is the same whichever extension was asked about.
       return xcb_query_extension_cookie_t{};
     })},
    {"xcb_query_extension_reply",
     reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_query_extension_cookie_t, xcb_generic_error_t**) {
       auto* reply = allocated<xcb_query_extension_reply_t>();
       reply->present = desktop->x.xwaylandExtension;
       return reply;
     })},
    {"xcb_get_setup", reinterpret_cast<void*>(+[](xcb_connection_t*) { return &setup; })},
    {"xcb_setup_roots_iterator", reinterpret_cast<void*>(+[](const xcb_setup_t*) {
       return xcb_screen_iterator_t{&screen, 1, 0};
     })},
    {"xcb_randr_get_screen_resources_current", reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_window_t) {
       return xcb_randr_get_screen_resources_current_cookie_t{};
     })},
    {"xcb_randr_get_screen_resources_current_reply",
     reinterpret_cast<void*>(
         +[](xcb_connection_t*, xcb_randr_get_screen_resources_current_cookie_t, xcb_generic_error_t**) {
           return allocated<xcb_randr_get_screen_resources_current_reply_t>();
         })},
    {"xcb_randr_get_screen_resources_current_outputs",
     reinterpret_cast<void*>(+[](const xcb_randr_get_screen_resources_current_reply_t*) {
       return static_cast<xcb_randr_output_t*>(outputIds);
     })},
    {"xcb_randr_get_screen_resources_current_outputs_length",
     reinterpret_cast<void*>(+[](const xcb_randr_get_screen_resources_current_reply_t*) {
       return static_cast<int>(desktop->x.outputs.size());
     })},
    {"xcb_randr_get_output_info",
     reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_randr_output_t output, xcb_timestamp_t) {
       // The cookie's sequence number smuggles the output id to the reply, which passes it on in
       // crtc to the two name functions: output 2 becomes sequence 2, then crtc 2, then
       // outputs[2].
       return xcb_randr_get_output_info_cookie_t{output};
     })},
    {"xcb_randr_get_output_info_reply",
     reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_randr_get_output_info_cookie_t cookie, xcb_generic_error_t**) {
       auto* reply = allocated<xcb_randr_get_output_info_reply_t>();
       reply->crtc = cookie.sequence;  // which output, for the name
       return reply;
     })},
    {"xcb_randr_get_output_info_name", reinterpret_cast<void*>(+[](const xcb_randr_get_output_info_reply_t* reply) {
       return reinterpret_cast<std::uint8_t*>(desktop->x.outputs[reply->crtc].data());
     })},
    {"xcb_randr_get_output_info_name_length",
     reinterpret_cast<void*>(+[](const xcb_randr_get_output_info_reply_t* reply) {
       return static_cast<int>(desktop->x.outputs[reply->crtc].size());
     })},
    {"xcb_test_fake_input_checked",
     reinterpret_cast<void*>(+[](xcb_connection_t*, std::uint8_t, std::uint8_t, std::uint32_t, xcb_window_t,
                                 std::int16_t x, std::int16_t y, std::uint8_t) {
       desktop->calls.push_back("motion " + std::to_string(x) + " " + std::to_string(y));
       return xcb_void_cookie_t{};
     })},
    {"xcb_request_check",
     reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_void_cookie_t) -> xcb_generic_error_t* { return nullptr; })},
    {"xcb_test_id", &xtestIdentity},
    {"xcb_randr_id", &randrIdentity},
};

// A Wayland compositor: its globals (a seat, and the virtual pointer
// manager when it offers it) and the sync callback's answer arrive with
// the first read after they are asked for.
wl_interface registryInterface{"wl_registry", 1, 0, nullptr, 0, nullptr};
// No requests or events are described in these interfaces, since marshal() reads its arguments by
// opcode and not from a signature.
wl_interface callbackInterface{"wl_callback", 1, 0, nullptr, 0, nullptr};
wl_interface seatInterface{"wl_seat", 7, 0, nullptr, 0, nullptr};
// Only the addresses matter: marshal() tells from them which object a request is for.
char display, registry, callback, bound, pointer;
using Implementation = void (**)(void);
// The listeners the host has added, kept until wl_display_read_events calls them. Each new
// connection clears them, so those of an earlier one are not called again.
struct Listening {
  Implementation registry = nullptr;
  void* registryData = nullptr;
  Implementation callback = nullptr;
  void* callbackData = nullptr;
} listening;

// Stands for every request of the protocol: the proxy's address and the opcode say which one it
// is, and the variable arguments must be taken in the order of that request. The result is the new
// object's address, or null for a request that makes none.
wl_proxy* marshal(wl_proxy* proxy, std::uint32_t opcode, const wl_interface*, std::uint32_t, std::uint32_t flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);  // the request's own arguments
  void* made = nullptr;
  if (proxy == reinterpret_cast<wl_proxy*>(&display)) {
    made = opcode == 1 ? &registry : &callback;  // get_registry, sync
  } else if (proxy == reinterpret_cast<wl_proxy*>(&registry)) {
    // The global's number is not needed, but it has to be taken off the list to reach the
    // interface name behind it.
    static_cast<void>(va_arg(arguments, std::uint32_t));
    const char* interface = va_arg(arguments, const char*);
    const std::uint32_t version = va_arg(arguments, std::uint32_t);
    desktop->calls.push_back("bind " + std::string(interface) + " " + std::to_string(version));
    made = &bound;
  } else if (proxy == reinterpret_cast<wl_proxy*>(&bound)) {
    // The seat and the pointer manager share the address of bound, so a request on either ends up
    // here.
    desktop->calls.push_back("create_virtual_pointer");
    made = &pointer;
  } else if (opcode == 0) {
    static_cast<void>(va_arg(arguments, std::uint32_t));  // the time
    // wl_fixed_t: whole counts are multiples of 256.
    const std::int32_t dx = va_arg(arguments, std::int32_t);
    const std::int32_t dy = va_arg(arguments, std::int32_t);
    // A move of 5 arrives as 1280 and is logged as "motion 5 0". 1300 would also divide to 5, so
    // the remainder is checked and marked in the log to keep a wrong scale from passing as a right
    // one.
    const bool whole = dx % 256 == 0 && dy % 256 == 0;
    desktop->calls.push_back("motion " + std::to_string(dx / 256) + " " + std::to_string(dy / 256) +
                             (whole ? "" : " (not whole)"));
  } else {
    desktop->calls.push_back("request " + std::to_string(opcode));
  }
  va_end(arguments);
  return static_cast<wl_proxy*>(made);
}

const std::map<std::string, void*> waylandSymbols{
    {"wl_display_connect", reinterpret_cast<void*>(+[](const char*) {
       desktop->calls.push_back("wayland connect");
       listening = {};
       return reinterpret_cast<wl_display*>(&display);
     })},
    {"wl_display_connect_to_fd", reinterpret_cast<void*>(+[](int fd) {
       desktop->calls.push_back("wayland connect " + std::to_string(fd));
       listening = {};
       return reinterpret_cast<wl_display*>(&display);
     })},
    {"wl_display_disconnect", reinterpret_cast<void*>(+[](wl_display*) { desktop->calls.push_back("wayland close"); })},
    {"wl_display_get_fd", reinterpret_cast<void*>(+[](wl_display*) { return 9; })},
    {"wl_display_flush", reinterpret_cast<void*>(+[](wl_display*) {
       // The comma sets errno first and then makes -1 the result, as a failed libwayland call
       // does.
       if (desktop->compositor.lost) return errno = EPIPE, -1;
       return 0;
     })},
    {"wl_display_prepare_read", reinterpret_cast<void*>(+[](wl_display*) { return 0; })},
    {"wl_display_cancel_read", reinterpret_cast<void*>(+[](wl_display*) {})},
    {"wl_display_read_events", reinterpret_cast<void*>(+[](wl_display*) {
       if (listening.registry) {
         using Global = void (*)(void*, wl_proxy*, std::uint32_t, const char*, std::uint32_t);
         // A listener is a struct of function pointers, read here as an array; the first is global
         // for the registry and done for the callback.
         auto global = reinterpret_cast<Global>(listening.registry[0]);
         global(listening.registryData, reinterpret_cast<wl_proxy*>(&registry), 3, "wl_seat", 7);
         if (desktop->compositor.offers) {
           global(listening.registryData, reinterpret_cast<wl_proxy*>(&registry), 4, "zwlr_virtual_pointer_manager_v1",
                  2);
         }
         // The globals are announced once for each listener added. They come before the sync
         // answer below, so the host knows them all when its round trip ends.
         listening.registry = nullptr;
       }
       if (listening.callback) {
         using Done = void (*)(void*, wl_proxy*, std::uint32_t);
         reinterpret_cast<Done>(listening.callback[0])(listening.callbackData, nullptr, 0);
       }
       return 0;
     })},
    {"wl_display_dispatch_pending", reinterpret_cast<void*>(+[](wl_display*) { return 0; })},
    {"wl_display_get_error",
     reinterpret_cast<void*>(+[](wl_display*) { return desktop->compositor.lost ? EPIPE : 0; })},
    {"wl_display_get_protocol_error",
     reinterpret_cast<void*>(+[](wl_display*, const wl_interface** interface, std::uint32_t* id) -> std::uint32_t {
       *interface = nullptr;
       *id = 0;
       return 0;
     })},
    {"wl_proxy_marshal_flags", reinterpret_cast<void*>(marshal)},
    {"wl_proxy_add_listener", reinterpret_cast<void*>(+[](wl_proxy* proxy, Implementation listener, void* data) {
       // Any proxy but the registry is taken for the sync callback, and a newer listener replaces
       // the one before it.
       if (proxy == reinterpret_cast<wl_proxy*>(&registry)) {
         listening.registry = listener;
         listening.registryData = data;
       } else {
         listening.callback = listener;
         listening.callbackData = data;
       }
       return 0;
     })},
    {"wl_proxy_get_version", reinterpret_cast<void*>(+[](wl_proxy*) { return 1u; })},
    {"wl_proxy_destroy", reinterpret_cast<void*>(+[](wl_proxy*) {})},
    {"wl_registry_interface", &registryInterface},
    {"wl_callback_interface", &callbackInterface},
    {"wl_seat_interface", &seatInterface},
};

// The descriptor of every socket the stand-in system makes.
constexpr int fakeSocket = 40;

// The dynamic loader's last error, as dlerror gives it.
std::string loaderText;

}  // namespace

// Replaces only the entries set here and leaves the others as they are in base. The functions
// capture nothing and find their state through desktop when they are called, so the test may
// change its answers after this returns.
SystemCalls withDesktop(SystemCalls base) {
  base.openLibrary = [](const char* file, int mode) -> void* {
    // Any mode but RTLD_NOW with RTLD_LOCAL leaves a mark in the log, so a test that compares the
    // entry fails.
    desktop->calls.push_back("dlopen " + std::string(file) + (mode == (RTLD_NOW | RTLD_LOCAL) ? "" : " (mode?)"));
    // All libraries share one handle, so findSymbol cannot tell them apart and looks through all
    // three tables.
    if (!desktop->missing.contains(file)) return &libraryHandle;
    loaderText = std::string(file) + ": cannot open shared object file: No such file or directory";
    return nullptr;
  };
  base.findSymbol = [](void*, const char* name) -> void* {
    if (name != desktop->missingSymbol) {
      for (const auto* symbols : {&xcbSymbols, &sdBusSymbols, &waylandSymbols}) {
        if (const auto found = symbols->find(name); found != symbols->end()) return found->second;
      }
    }
    // Reached for the symbol the test withholds and for any name that no table has, so a function
    // the host newly needs must be added to its table.
    loaderText = "undefined symbol: " + std::string(name);
    return nullptr;
  };
  // The text outlives the failed call because it is kept outside it, and reading it does not clear
  // it.
  base.loaderError = []() -> char* { return loaderText.data(); };
  base.socket = [](int, int, int) -> int { return fakeSocket; };
  base.connect = [](int, const sockaddr* address, socklen_t size) -> int {
    const auto* unix = reinterpret_cast<const sockaddr_un*>(address);
    // An abstract address starts with a zero byte and has no terminator, so its length must come
    // from the address size. A zero byte followed by "/tmp/.X11-unix/X0" has length 18 and is
    // logged as "@" and the 17 characters after it.
    const std::size_t length = size - offsetof(sockaddr_un, sun_path);
    const std::string path =
        unix->sun_path[0] == '\0' ? "@" + std::string(unix->sun_path + 1, length - 1) : std::string(unix->sun_path);
    desktop->calls.push_back("socket " + path);
    if (desktop->refused.contains(path)) return errno = ECONNREFUSED, -1;
    return 0;
  };
  base.getsockopt = [](int, int, int, void* value, socklen_t*) -> int {
    *static_cast<int*>(value) = 0;
    // The value 0 tells a host that asks for the socket's pending error that the connection
    // succeeded.
    return 0;
  };
  base.shutdown = [](int, int) -> int { return 0; };
  base.poll = [](pollfd* descriptors, nfds_t, int timeoutMilliseconds) -> int {
    desktop->calls.push_back("poll " + std::to_string(timeoutMilliseconds));
    // Zero is poll's answer for a timeout, given at once; the wait the host asked for is seen only
    // in the log.
    if (desktop->compositor.silent) return 0;
    descriptors[0].revents = POLLIN;  // the compositor's answer is there
    return 1;
  };
  return base;
}

}  // namespace nudge::fakes
