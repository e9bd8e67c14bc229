// The library loader through the system-call table: what it asks the
// dynamic loader, in order, where the addresses go, and the text of each
// fault. One test loads from the real system.

#include "base/library.hpp"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "system-calls-override.hpp"

namespace nudge {
namespace {

int twice(int value) { return 2 * value; }
int counter = 0;

struct FakeLoader {
  bool opens = true;
  std::string missing;      // the symbol that is not found
  const char* reason = "";  // the loader's text; null: none
  std::vector<std::string> calls;
};
FakeLoader* fake = nullptr;
char libraryHandle;

const std::map<std::string, void*> addresses{
    {"twice", reinterpret_cast<void*>(twice)},
    {"counter", &counter},
};

void* openLibrary(const char* file, int mode) {
  fake->calls.push_back("open " + std::string(file) + (mode == (RTLD_NOW | RTLD_LOCAL) ? "" : " (mode?)"));
  return fake->opens ? &libraryHandle : nullptr;
}

void* findSymbol(void* library, const char* name) {
  EXPECT_EQ(library, &libraryHandle);
  fake->calls.push_back(std::string("find ") + name);
  if (name == fake->missing) return nullptr;
  const auto found = addresses.find(name);
  return found == addresses.end() ? nullptr : found->second;
}

char* loaderError() { return const_cast<char*>(fake->reason); }

class Loader : public testing::Test {
 protected:
  void SetUp() override {
    fake = &loader_;
    systemCalls().openLibrary = openLibrary;
    systemCalls().findSymbol = findSymbol;
    systemCalls().loaderError = loaderError;
  }
  void TearDown() override { fake = nullptr; }

  FakeLoader loader_;
  doubles::SystemCallsOverride calls_;
};

TEST_F(Loader, FindsEverySymbolInOrderAndStoresItsTypedAddress) {
  int (*function)(int) = nullptr;
  int* object = nullptr;
  const LibrarySymbol symbols[] = {{"twice", function}, {"counter", object}};
  SystemLibrary library("libfake.so.1");
  EXPECT_FALSE(library.load(symbols));
  EXPECT_EQ(loader_.calls, (std::vector<std::string>{"open libfake.so.1", "find twice", "find counter"}));
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function(21), 42);
  EXPECT_EQ(object, &counter);
}

TEST_F(Loader, AFaultNamesTheLibraryOrTheSymbolAndStopsThere) {
  struct Case {
    bool opens;
    const char* missing;
    const char* reason;
    const char* text;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {false,
       "",
       "libfake.so.1: cannot open shared object file",
       "load libfake.so.1: libfake.so.1: cannot open shared object file",
       {"open libfake.so.1"}},
      {false, "", nullptr, "load libfake.so.1: unknown error", {"open libfake.so.1"}},
      {true,
       "twice",
       "libfake.so.1: undefined symbol: twice",
       "find twice in libfake.so.1: libfake.so.1: undefined symbol: twice",
       {"open libfake.so.1", "find twice"}},
      {true, "twice", nullptr, "find twice in libfake.so.1: not found", {"open libfake.so.1", "find twice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    loader_ = {c.opens, c.missing, c.reason, {}};
    int (*function)(int) = nullptr;
    int* object = nullptr;
    const LibrarySymbol symbols[] = {{"twice", function}, {"counter", object}};
    SystemLibrary library("libfake.so.1");
    const Error fault = library.load(symbols);
    EXPECT_EQ(fault.code(), BaseFault::libraryUnavailable);
    EXPECT_EQ(describe(fault).view(), c.text);
    EXPECT_EQ(loader_.calls, c.calls);
    EXPECT_EQ(object, nullptr);
    // Looking again opens again only what did not open.
    loader_.calls.clear();
    library.load(symbols);
    EXPECT_EQ(loader_.calls.front(), c.opens ? "find twice" : "open libfake.so.1");
  }
}

TEST(LoaderOfTheSystem, LoadsTheCLibraryAndNamesALibraryThatIsMissing) {
  std::size_t (*length)(const char*) = nullptr;
  const LibrarySymbol symbols[] = {{"strlen", length}};
  EXPECT_FALSE(SystemLibrary("libc.so.6").load(symbols));  // the C library's name on Linux
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);

  const Error fault = SystemLibrary("libnudge-missing.so.0").load(symbols);
  const std::string text(describe(fault).view());
  EXPECT_TRUE(text.starts_with("load libnudge-missing.so.0: ")) << text;
  EXPECT_NE(text.find("libnudge-missing.so.0", std::strlen("load libnudge-missing.so.0: ")), std::string::npos) << text;
}

}  // namespace
}  // namespace nudge
