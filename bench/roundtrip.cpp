// Drives nudge-host and the floor host side by side, both ends of each pipe
// pinned to one CPU (across two CPUs the figures vary threefold with the
// placement of the processes):
//  - lockstep round trips: write a frame, read the whole answer, repeat;
//  - spawn, one ping, end of input, exit.
// Rounds alternate between the two hosts. The medians per request, and the
// medians of the ratios within each pair of neighbouring rounds, are printed
// as one JSON object, both in wall-clock time and in the CPU time of the two
// processes together. On an idle machine the two agree (the ends
// take turns on one CPU); the CPU time leaves out the turns of other
// processes, which makes it the steadier figure on a busy one.
//
//   nudge-roundtrip [--spawn-only] HOST FLOOR [CPU]
//
// --spawn-only leaves the round trips out (the report compares spawns with a
// second, statically linked floor too).

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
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
  const nudge::FrameHeader header = nudge::frameHeader(static_cast<std::uint32_t>(body.size()));
  return std::string(header.begin(), header.end()) + body;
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

// Ends the child's input and waits for its exit; returns the CPU time it used.
double finish(Child& child) {
  close(child.input);
  char rest[4096];
  while (read(child.output, rest, sizeof rest) > 0) {
  }
  close(child.output);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  const auto nanoseconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e9 + static_cast<double>(time.tv_usec) * 1e3;
  };
  return nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
}

using Clock = std::chrono::steady_clock;

double nanosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double ownCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The CPU time a running child has used so far, to the nanosecond.
double cpuNanoseconds(const Child& child) {
  std::ifstream stat("/proc/" + std::to_string(child.pid) + "/schedstat");
  double onCpu = 0;
  if (!(stat >> onCpu)) fail("read the child's schedstat");
  return onCpu;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Comparison {
  double host = 0;  // wall-clock time
  double floor = 0;
  double hostCpu = 0;  // CPU time of both processes
  double floorCpu = 0;
  // Medians of the host's time over the floor's within each pair of
  // neighbouring rounds: steadier than a ratio of medians on a machine whose
  // speed drifts, as each pair sees the same machine.
  double wallRatio = 0;
  double cpuRatio = 0;
};

// The figures of rounds that alternated between the host ([0]) and the floor ([1]).
Comparison compare(const std::vector<double> (&wall)[2], const std::vector<double> (&cpu)[2]) {
  std::vector<double> wallRatios, cpuRatios;
  for (std::size_t i = 0; i < wall[0].size(); ++i) {
    wallRatios.push_back(wall[0][i] / wall[1][i]);
    cpuRatios.push_back(cpu[0][i] / cpu[1][i]);
  }
  return {median(wall[0]), median(wall[1]), median(cpu[0]), median(cpu[1]), median(wallRatios), median(cpuRatios)};
}

// Median nanoseconds per lockstep round trip. The floor answers with the
// bytes the host answers, so both move the same data through the pipes.
Comparison roundTrips(const std::string& host, const std::string& floorHost, const std::string& body, int requests,
                      int rounds) {
  const std::string request = frame(body);
  std::string answer;
  Child ours = spawn({host});
  const std::string expected = exchange(ours, request, answer);
  Child floor = spawn({floorHost, expected});
  if (exchange(floor, request, answer) != expected) fail("the floor answers differently");
  std::vector<double> times[2], cpuTimes[2];
  for (int round = 0; round < rounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      const Child& child = which == 0 ? ours : floor;
      const double cpuBefore = ownCpuNanoseconds() + cpuNanoseconds(child);
      const auto start = Clock::now();
      for (int i = 0; i < requests; ++i) exchange(child, request, answer);
      times[which].push_back(nanosecondsSince(start) / requests);
      cpuTimes[which].push_back((ownCpuNanoseconds() + cpuNanoseconds(child) - cpuBefore) / requests);
    }
  }
  finish(ours);
  finish(floor);
  return compare(times, cpuTimes);
}

// Median nanoseconds from spawning a host to its exit after one ping and the
// end of its input.
Comparison spawns(const std::string& host, const std::string& floorHost, int times) {
  const std::string request = frame(nudge::bench::pingBody());
  std::vector<double> wall[2], cpu[2];
  std::string answer;
  for (int i = 0; i < times; ++i) {
    for (int which = 0; which < 2; ++which) {
      const double cpuBefore = ownCpuNanoseconds();
      const auto start = Clock::now();
      Child child = spawn({which == 0 ? host : floorHost});
      exchange(child, request, answer);
      const double childCpu = finish(child);
      wall[which].push_back(nanosecondsSince(start));
      cpu[which].push_back(ownCpuNanoseconds() - cpuBefore + childCpu);
    }
  }
  return compare(wall, cpu);
}

void print(const Comparison& result) {
  std::printf(
      "{\"host_ns\": %.1f, \"floor_ns\": %.1f, \"host_cpu_ns\": %.1f, \"floor_cpu_ns\": %.1f, \"wall_ratio\": %.4f, "
      "\"cpu_ratio\": %.4f}",
      result.host, result.floor, result.hostCpu, result.floorCpu, result.wallRatio, result.cpuRatio);
}

}  // namespace

int main(int argc, char** argv) {
  const bool spawnOnly = argc > 1 && std::strcmp(argv[1], "--spawn-only") == 0;
  if (spawnOnly) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: nudge-roundtrip [--spawn-only] HOST FLOOR [CPU]\n");
    return 2;
  }
  const std::string host = argv[1], floorHost = argv[2];
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(argc > 3 ? std::atoi(argv[3]) : 0, &cpus);
  // Children inherit the mask, so every process of the run shares the CPU.
  if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) fail("sched_setaffinity");

  struct Case {
    std::string name;
    std::string body;
    int requests;
  };
  // Pings and moves, and every large body of the corpus: a client feels
  // their round trips.
  std::vector<Case> cases = {{"ping", nudge::bench::pingBody(), 2000}, {"move", nudge::bench::moveBody(), 2000}};
  for (nudge::bench::Body& body : nudge::bench::corpus())
    if (body.text.size() > 1024) cases.push_back({body.name, std::move(body.text), 200});
  if (spawnOnly) cases.clear();
  constexpr int rounds = 41;
  std::printf("{\"roundtrip\": {");
  const char* separator = "";
  for (const Case& c : cases) {
    const Comparison result = roundTrips(host, floorHost, c.body, c.requests, rounds);
    std::printf("%s\"%s\": ", separator, c.name.c_str());
    print(result);
    separator = ", ";
  }
  const Comparison started = spawns(host, floorHost, 300);
  std::printf("}, \"spawn\": ");
  print(started);
  std::printf("}\n");
  return 0;
}
