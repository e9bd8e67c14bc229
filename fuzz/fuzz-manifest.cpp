// Any bytes as a native-messaging manifest that nudge-register finds on
// disk, read for every browser by both of its readers: the review that
// `check` prints and the reading of a registration that install and
// uninstall change. Each must give the same answer when asked again and
// keep its heap use linear in the input. A manifest that passes the review
// names a host and lets some extension start it; a registration read back
// is one that nudge-register wrote, and writing it again reads back the
// same. And any host path of well-formed UTF-8 that the writer puts in a
// manifest reads back as it was, with at most the one problem of a path
// that is not absolute.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.hpp"
#include "heap.hpp"
#include "registration/browsers/browser.hpp"
#include "registration/manifest/manifest.hpp"
#include "registration/manifest/registered.hpp"

namespace {

using nudge::fuzz::check;
using nudge::registration::Browser;
using nudge::registration::isChromiumFamily;
using nudge::registration::ManifestReview;
using nudge::registration::Registered;

constexpr std::string_view hostName = "nudge.host";
const std::vector<std::string> chromiumIds{"abcdefghijklmnopabcdefghijklmnop"};
const std::vector<std::string> firefoxIds{"nudge@example.org"};

bool same(const ManifestReview& one, const ManifestReview& other) {
  return one.problems == other.problems && one.hostPath == other.hostPath && one.allowed == other.allowed;
}

bool same(const std::expected<Registered, std::string>& one, const std::expected<Registered, std::string>& other) {
  if (one.has_value() != other.has_value()) return false;
  if (!one) return one.error() == other.error();
  return one->hostPath == other->hostPath && one->extensions == other->extensions;
}

std::string firstProblem(const ManifestReview& review) { return review.problems.empty() ? "" : review.problems[0]; }

void readManifest(Browser browser, std::string_view text) {
  const std::string_view name = nudge::registration::browserName(browser);
  ManifestReview review;
  nudge::fuzz::checkHeapBound(
      nudge::fuzz::heapPeakDuring([&] { review = nudge::registration::reviewManifest(browser, hostName, text); }),
      text.size(), "the review's heap use outgrows its input");
  std::expected<Registered, std::string> registered;
  nudge::fuzz::checkHeapBound(
      nudge::fuzz::heapPeakDuring([&] { registered = nudge::registration::readRegistered(browser, text); }),
      text.size(), "the registration read's heap use outgrows its input");

  check(same(review, nudge::registration::reviewManifest(browser, hostName, text)),
        "the review differs when asked again", name);
  check(same(registered, nudge::registration::readRegistered(browser, text)),
        "the registration read differs when asked again", name);

  if (review.problems.empty())
    check(!review.hostPath.empty() && !review.allowed.empty(), "a sound manifest without a host or an extension", name);
  if (registered) {
    check(nudge::registration::writtenByUs(text), "a registration read from a manifest nudge-register did not write",
          name);
    const std::string rewritten =
        nudge::registration::manifestText(browser, hostName, registered->hostPath, registered->extensions);
    check(same(registered, nudge::registration::readRegistered(browser, rewritten)),
          "a registration written again reads back otherwise", rewritten);
  }
}

void writeAndRead(Browser browser, std::string_view hostPath) {
  const auto& ids = isChromiumFamily(browser) ? chromiumIds : firefoxIds;
  const std::string text = nudge::registration::manifestText(browser, hostName, hostPath, ids);
  const auto registered = nudge::registration::readRegistered(browser, text);
  check(registered && registered->hostPath == hostPath && registered->extensions == ids,
        "a written manifest does not read back as its registration", text);
  const ManifestReview review = nudge::registration::reviewManifest(browser, hostName, text);
  check(review.hostPath == hostPath, "the review reads another host path than was written", text);
  check(review.problems.empty() || (review.problems.size() == 1 && review.problems[0].starts_with("\"path\"")),
        "a written manifest has a problem besides its path", firstProblem(review));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool wellFormed = nudge::fuzz::isWellFormed(text);
  for (const Browser browser : nudge::registration::allBrowsers) {
    readManifest(browser, text);
    if (wellFormed) writeAndRead(browser, text);
  }
  return 0;
}
