#pragma once

// A virtual relative pointer made through /dev/uinput: the kernel hands its
// events to whatever reads input devices (X11 and Wayland desktops alike),
// and the desktop's pointer acceleration applies to its counts. Every call
// goes through the system-call table.

#include <cstdint>

#include "base/error.hpp"
#include "pointer/backend-linux.hpp"

namespace nudge {

inline constexpr const char* uinputPath = "/dev/uinput";
// The name the device shows to the desktop.
inline constexpr const char* uinputDeviceName = "nudge virtual pointer";

// A new device is not read at once: the desktop opens it only once udev has
// announced it. Before the first event the pointer waits for udev's record of
// the device (/run/udev/data/+input:<name>), looking every poll interval for
// at most the bound, and then a settle time for the desktop to open it.
inline constexpr std::int64_t uinputPollMilliseconds = 10;
inline constexpr std::int64_t uinputAnnounceBoundMilliseconds = 1000;
inline constexpr std::int64_t uinputSettleMilliseconds = 50;

class UinputPointer final : public PointerBackend {
 public:
  UinputPointer() = default;
  // Destroys the device and closes the node.
  ~UinputPointer() override;
  UinputPointer(const UinputPointer&) = delete;
  UinputPointer& operator=(const UinputPointer&) = delete;

  // Opens /dev/uinput for writing, creates the device on it and waits until
  // the desktop can have taken it up; does nothing once the device exists.
  // A node that does not open is answered with the system's text alone; on
  // a later failure the node is closed again and the error says which step
  // failed. Its waits are the fixed ones above (at most about 1.1 s), inside
  // the move's deadline: uinput is the first backend a move tries.
  Error open(const Deadline& deadline) override;

  // Writes REL_X dx and REL_Y dy (each only when not zero) and one
  // SYN_REPORT in one write; count 1 when the kernel took all of it.
  Injection inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) override;

  // "/dev/uinput: " and the fault's text.
  void appendBrief(const Error& fault, ErrorText& text) const override;

  [[nodiscard]] bool started() const { return created_; }

 private:
  Error openNode();
  Error create();
  void awaitAnnouncement(const char* name);
  void stop();

  int fd_ = -1;
  bool created_ = false;
};

}  // namespace nudge
