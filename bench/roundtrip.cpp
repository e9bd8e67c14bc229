// Drives nudge-host and the floor host side by side, both ends of each pipe
// pinned to one CPU (across two CPUs the figures vary threefold with the
// placement of the processes):
//  - lockstep round trips: write a frame, read the whole answer, repeat;
//  - spawn, one ping, end of input, exit.
// Rounds alternate between the two hosts; the medians per request are
// printed as one JSON object.
//
//   nudge-roundtrip HOST FLOOR [CPU]

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.hpp"

extern char** environ;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "nudge-roundtrip: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string frame(const std::string& body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  const char header[4] = {static_cast<char>(size & 0xFF), static_cast<char>(size >> 8 & 0xFF),
                          static_cast<char>(size >> 16 & 0xFF), static_cast<char>(size >> 24 & 0xFF)};
  return std::string(header, 4) + body;
}

struct Child {
  pid_t pid = -1;
  int input = -1;   // the child's standard input, our end
  int output = -1;  // the child's standard output, our end
};

Child spawn(const std::vector<std::string>& command) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) fail("spawn " + command[0]);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  child.input = toChild[1];
  child.output = fromChild[0];
  return child;
}

void writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count <= 0) fail("write to host");
    done += static_cast<std::size_t>(count);
  }
}

void readAll(int fd, char* into, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t count = read(fd, into + done, size - done);
    if (count <= 0) fail("read from host");
    done += static_cast<std::size_t>(count);
  }
}

// One request in lockstep: the whole frame out, the whole answer back.
std::string& exchange(const Child& child, const std::string& request, std::string& answer) {
  writeAll(child.input, request);
  unsigned char header[4];
  readAll(child.output, reinterpret_cast<char*>(header), 4);
  const std::size_t size = std::size_t{header[0]} | std::size_t{header[1]} << 8 | std::size_t{header[2]} << 16 |
                           std::size_t{header[3]} << 24;
  answer.resize(size);
  readAll(child.output, answer.data(), size);
  return answer;
}

void finish(Child& child) {
  close(child.input);
  char rest[4096];
  while (read(child.output, rest, sizeof rest) > 0) {
  }
  close(child.output);
  int status = 0;
  waitpid(child.pid, &status, 0);
}

using Clock = std::chrono::steady_clock;

double nanosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Comparison {
  double host = 0;
  double floor = 0;
};

// Median nanoseconds per lockstep round trip. The floor answers with the
// bytes the host answers, so both move the same data through the pipes.
Comparison roundTrips(const std::string& host, const std::string& floorHost, const std::string& body,
                      int requests, int rounds) {
  const std::string request = frame(body);
  std::string answer;
  Child ours = spawn({host});
  const std::string expected = exchange(ours, request, answer);
  Child floor = spawn({floorHost, expected});
  if (exchange(floor, request, answer) != expected) fail("the floor answers differently");
  std::vector<double> oursTimes, floorTimes;
  for (int round = 0; round < rounds; ++round) {
    for (auto [child, times] : {std::pair{&ours, &oursTimes}, std::pair{&floor, &floorTimes}}) {
      const auto start = Clock::now();
      for (int i = 0; i < requests; ++i) exchange(*child, request, answer);
      times->push_back(nanosecondsSince(start) / requests);
    }
  }
  finish(ours);
  finish(floor);
  return {median(oursTimes), median(floorTimes)};
}

// Median nanoseconds from spawning a host to its exit after one ping and the
// end of its input.
Comparison spawns(const std::string& host, const std::string& floorHost, int times) {
  const std::string request = frame(nudge::bench::pingBody());
  std::vector<double> oursTimes, floorTimes;
  std::string answer;
  for (int i = 0; i < times; ++i) {
    for (auto [path, results] : {std::pair{&host, &oursTimes}, std::pair{&floorHost, &floorTimes}}) {
      const auto start = Clock::now();
      Child child = spawn({*path});
      exchange(child, request, answer);
      finish(child);
      results->push_back(nanosecondsSince(start));
    }
  }
  return {median(oursTimes), median(floorTimes)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: nudge-roundtrip HOST FLOOR [CPU]\n");
    return 2;
  }
  const std::string host = argv[1], floorHost = argv[2];
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(argc > 3 ? std::atoi(argv[3]) : 0, &cpus);
  // Children inherit the mask, so every process of the run shares the CPU.
  if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) fail("sched_setaffinity");

  struct Case {
    const char* name;
    std::string body;
    int requests;
  };
  const Case cases[] = {{"ping", nudge::bench::pingBody(), 2000},
                        {"move", nudge::bench::moveBody(), 2000},
                        {"ignored-string-64k", nudge::bench::longIgnoredStringBody(), 200},
                        {"escaped-id-64k", nudge::bench::escapedIdBody(), 200}};
  constexpr int rounds = 15;
  std::printf("{\"roundtrip\": {");
  const char* separator = "";
  for (const Case& c : cases) {
    const Comparison result = roundTrips(host, floorHost, c.body, c.requests, rounds);
    std::printf("%s\"%s\": {\"host_ns\": %.1f, \"floor_ns\": %.1f}", separator, c.name, result.host, result.floor);
    separator = ", ";
  }
  const Comparison started = spawns(host, floorHost, 300);
  std::printf("}, \"spawn\": {\"host_ns\": %.1f, \"floor_ns\": %.1f}}\n", started.host, started.floor);
  return 0;
}
