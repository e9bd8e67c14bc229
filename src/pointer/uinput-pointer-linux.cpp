// Pointer injection through a uinput device: created on first use, kept for
// the life of the process, destroyed at its end.

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/system-calls-posix.hpp"
#include "base/system-error.hpp"
#include "pointer/clock-linux.hpp"
#include "pointer/faults.hpp"
#include "pointer/uinput-pointer-linux.hpp"

namespace nudge {
namespace {

constexpr std::string_view udevRecordPrefix = "/run/udev/data/+input:";
// Space for the kernel's name of the device ("input" and a number) and for
// the path of udev's record of it.
constexpr std::size_t sysnameBytes = 64;
constexpr std::size_t recordPathBytes = 128;

Error uinputFault(std::string_view step) {
  const auto code = static_cast<std::uint32_t>(errno);
  ErrorText text;
  text.append("create the uinput pointer: ").append(step).append(": ");
  appendSystemText(code, text);
  return backendFault(PointerFault::uinputNotCreated, text.view());
}

// Sleeps the whole duration, also when signals interrupt it.
void pause(std::int64_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / millisecondsPerSecond),
                static_cast<long>(milliseconds % millisecondsPerSecond * nanosecondsPerMillisecond)};
  timespec rest{};
  while (systemCalls().nanosleep(&left, &rest) != 0 && errno == EINTR) left = rest;
}

}  // namespace

UinputPointer::~UinputPointer() { stop(); }

void UinputPointer::stop() {
  if (fd_ < 0) return;
  if (created_) systemCalls().ioctl(fd_, UI_DEV_DESTROY, 0);
  systemCalls().close(fd_);
  fd_ = -1;
  created_ = false;
}

Error UinputPointer::open(const Deadline&) {
  if (Error fault = openNode()) return fault;
  return create();
}

void UinputPointer::appendBrief(const Error& fault, ErrorText& text) const {
  text.append(uinputPath).append(": ").append(describe(fault).view());
}

Error UinputPointer::openNode() {
  if (fd_ >= 0) return {};
  fd_ = systemCalls().open(uinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd_ < 0) return Error(PointerFault::uinputUnavailable, static_cast<std::uint32_t>(errno));
  return {};
}

Error UinputPointer::create() {
  if (created_) return {};
  uinput_setup setup;
  std::memset(&setup, 0, sizeof setup);
  setup.id.bustype = BUS_VIRTUAL;
  std::memcpy(setup.name, uinputDeviceName, std::string_view(uinputDeviceName).size());

  struct Step {
    const char* name;
    unsigned long request;
    std::uintptr_t argument;
  };
  // A left button as well as relative axes, so that libinput counts the
  // device as a mouse.
  const Step steps[] = {
      {"UI_SET_EVBIT EV_KEY", UI_SET_EVBIT, EV_KEY},
      {"UI_SET_KEYBIT BTN_LEFT", UI_SET_KEYBIT, BTN_LEFT},
      {"UI_SET_EVBIT EV_REL", UI_SET_EVBIT, EV_REL},
      {"UI_SET_RELBIT REL_X", UI_SET_RELBIT, REL_X},
      {"UI_SET_RELBIT REL_Y", UI_SET_RELBIT, REL_Y},
      {"UI_DEV_SETUP", UI_DEV_SETUP, reinterpret_cast<std::uintptr_t>(&setup)},
      {"UI_DEV_CREATE", UI_DEV_CREATE, 0},
  };
  for (const Step& step : steps) {
    if (systemCalls().ioctl(fd_, step.request, step.argument) != 0) {
      const Error fault = uinputFault(step.name);
      stop();
      return fault;
    }
  }
  created_ = true;

  char name[sysnameBytes] = {};
  const bool named =
      systemCalls().ioctl(fd_, UI_GET_SYSNAME(sysnameBytes - 1), reinterpret_cast<std::uintptr_t>(name)) >= 0;
  awaitAnnouncement(named ? name : nullptr);
  return {};
}

// Waits until udev has recorded the device, or the bound has passed (also
// when the kernel did not name the device or nothing runs udev), then lets
// the desktop open it.
void UinputPointer::awaitAnnouncement(const char* name) {
  std::int64_t waited = 0;
  if (name && std::strlen(name) + udevRecordPrefix.size() < recordPathBytes) {
    char path[recordPathBytes] = {};
    std::memcpy(path, udevRecordPrefix.data(), udevRecordPrefix.size());
    std::memcpy(path + udevRecordPrefix.size(), name, std::strlen(name));
    for (;;) {
      const int record = systemCalls().open(path, O_RDONLY | O_CLOEXEC, 0);
      if (record >= 0) {
        systemCalls().close(record);
        break;
      }
      if (waited >= uinputAnnounceBoundMilliseconds) break;
      pause(uinputPollMilliseconds);
      waited += uinputPollMilliseconds;
    }
  } else {
    pause(uinputAnnounceBoundMilliseconds);
  }
  pause(uinputSettleMilliseconds);
}

Injection UinputPointer::inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) {
  if (Error fault = open(deadline)) return {0, fault};
  // Zeroed as a whole: the kernel stamps the time of events written with none.
  input_event events[3];
  std::memset(events, 0, sizeof events);
  std::size_t count = 0;
  const auto add = [&](std::uint16_t type, std::uint16_t code, std::int32_t value) {
    events[count].type = type;
    events[count].code = code;
    events[count].value = value;
    ++count;
  };
  if (dx != 0) add(EV_REL, REL_X, dx);
  if (dy != 0) add(EV_REL, REL_Y, dy);
  add(EV_SYN, SYN_REPORT, 0);

  const std::size_t size = count * sizeof(input_event);
  for (;;) {
    const ssize_t written = systemCalls().write(fd_, events, size);
    if (written == static_cast<ssize_t>(size)) return {1, {}};
    if (written < 0 && errno == EINTR) continue;
    ErrorText text;
    text.append("write ").append(uinputPath).append(": ");
    if (written < 0) {
      appendSystemText(static_cast<std::uint32_t>(errno), text);
    } else {
      text.append("the kernel took ").appendDecimal(static_cast<std::int64_t>(written)).append(" of ");
      text.appendDecimal(std::uint64_t{size}).append(" bytes");
    }
    return {0, backendFault(PointerFault::uinputWriteFailed, text.view())};
  }
}

}  // namespace nudge
