/*
 * Builds inputs from one sample key in the forms an author may have at hand, and checks what
 * publicKeyIn makes of each. An accepted input goes on to chromeExtensionIdOf and must give the
 * same id, whatever its wrapping. A refused one must give an error that holds the expected
 * fragment. The helpers pem, escapedLines and der make the wrapped forms from the base64 text, and
 * decodeBase64 is also tested alone.
 */
#include "registration/id/key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nudge::registration {
namespace {

// The sample extension's key and the id Chromium shows for it.
const std::string sampleKey =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAtmPtwwdEpQl/xEDbAowtfVvxTSfRfoEc0muOI88XB/cfqqtnqv/VRtTKGFbsk/"
    "G3xbkYb9uql9Cip6/KAppYQF3p6uDeKHOodRfuglljTFVb1BNNVPX8OkCWnFu15Tk0F8qqw6ovOjtD2X8CG7iebN/"
    "MadkZKRsWsE/POmvK0i96IDf+wBZwz8t152t7Oc9jxSewFSAf1dnwNKyU9Ty3sQaCcZHCGnqi/3QGWBpgP1xVuMM2bAde1tLe8VG6F15zWlQP/"
    "litfvt+s+F+RYOY1yBEG4AnSwKTlDwKv0Y0tVuK0VofZ9B6eZe9Kh5LsW8BK9UPQyYpfeMk5BriS0NkeQIDAQAB";
// Two letters stand for one digest byte, high half first: the leading bp is 0x1f, as b is 1 and p
// is 15.
const std::string sampleId = "bpgipajgbgmaminmgipdhbmedlgkncoo";

// The label is free, so a test can put the same key bytes under a label that does not fit them and
// see that the label alone decides.
std::string pem(const std::string& label, const std::string& base64) {
  std::string text = "-----BEGIN " + label + "-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + "\n";
  return text + "-----END " + label + "-----\n";
}

// Line ends as a JSON string writes them.
std::string escapedLines(std::string text) {
  // Steps over the backslash and the n just written, so the search goes on behind them.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\n");
  return text;
}

// A text that does not decode becomes an empty string, which publicKeyIn refuses, so a damaged
// sample shows as a failed expectation.
std::string der(const std::string& base64) {
  const auto bytes = decodeBase64(base64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// One string for both outcomes. An id holds just the letters a to p, so the colon and space after
// "error" keep a failure from passing for an id.
std::string idOrError(const std::string& contents) {
  const auto key = publicKeyIn(contents);
  return key ? chromeExtensionIdOf(*key) : "error: " + key.error();
}

TEST(Key, EveryFormOfThePublicKeyGivesTheIdChromiumShows) {
  const std::string forms[] = {
      "{\"name\": \"x\", \"key\": \"" + sampleKey + "\"}",
      "  {\"key\": \"" + escapedLines(pem("PUBLIC KEY", sampleKey)) + "\"}\n",
      sampleKey + "\n",
      pem("PUBLIC KEY", sampleKey),
      der(sampleKey),
  };
  for (const std::string& contents : forms) {
    SCOPED_TRACE(contents.substr(0, 40));
    EXPECT_EQ(idOrError(contents), sampleId);
  }
}

TEST(Key, WhatIsNoPublicKeyIsRefusedWithWhatToGive) {
  // The DER of a private key starts with its version, an INTEGER.
  const std::string privateDer = "MIIBOgIBAAJBAK";
  struct Case {
    std::string contents;
    const char* says;
  };
  // The numbers in the messages follow from the bytes. The sample's DER starts 30 82 01 22, a
  // length of 0x122 or 290; cut to 40 bytes, 36 follow that 4-byte header. A base64 text of 41
  // characters leaves 6 bits over, which no whole group does.
  const Case cases[] = {
      {"{\"name\": \"x\"}", "has no \"key\""},
      {"{\"key\": 7}", "has no \"key\""},
      {"{\"key\": \"AAAA\"}", "its \"key\": this is not a DER-encoded public key: it does not start with a SEQUENCE"},
      {"{\"key\": ", "cannot be read"},
      {pem("PRIVATE KEY", sampleKey), "this is a private key; give the public key: openssl rsa"},
      {pem("RSA PRIVATE KEY", sampleKey), "this is a private key"},
      {pem("CERTIFICATE", sampleKey), "holds a CERTIFICATE, not a PUBLIC KEY"},
      {"-----BEGIN PUBLIC KEY-----\n" + sampleKey, "footer is missing"},
      {privateDer + "AAAA", "this is a private key"},
      {"hello, world", "neither a key nor a manifest.json"},
      // Whatever starts like a key but is not one, whole.
      {der(sampleKey).substr(0, 40), "length says 290 bytes where 36 follow"},
      {std::string("\x30\x84\xff\xff\xff\xff\x30", 7), "length says 4294967295 bytes where 1 follow"},
      {"-----BEGIN PUBLIC KEY-----\n" + sampleKey + "\n-----END PRIVATE KEY-----\n",
       "its PEM footer -----END PRIVATE KEY----- does not match its header: -----END PUBLIC KEY----- ends"},
      {der(sampleKey) + '\0', "1 bytes follow the key, which must be the whole file"},
      {std::string("\x30\x80\x30\x00\x03\x01\x00\x00\x00", 9), "an indefinite length"},
      {std::string("\x30\x81\x05\x30\x00\x03\x01\x00", 8), "not in its shortest form"},
      {std::string("\x30\x02\x30\x00", 4), "it ends inside an element's header"},
      {std::string("\x30\x08\x30\x03\x06\x01\x2a\x04\x01\x00", 10), "not a BIT STRING of whole bytes"},
      {std::string("\x30\x07\x30\x02\x05\x00\x03\x01\x00", 9), "does not start with an OBJECT IDENTIFIER"},
      {std::string("\x30\x0a\x30\x03\x06\x01\x2a\x03\x01\x00\x05\x00", 12), "more follows the key's BIT STRING"},
      {sampleKey.substr(0, 41), "neither a key nor a manifest.json"},
      {"", "neither a key nor a manifest.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents.substr(0, 40));
    // An input accepted by mistake gives an id, which contains none of these fragments, so the
    // case still fails.
    EXPECT_NE(idOrError(c.contents).find(c.says), std::string::npos) << idOrError(c.contents);
  }
}

TEST(Key, Base64IsReadStrictly) {
  EXPECT_EQ(decodeBase64("aGk="), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(decodeBase64("aGk"), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(decodeBase64(" aG\nk=\r\n"), (std::vector<std::uint8_t>{'h', 'i'}));
  // In turn: data after the padding, left-over bits that are not zero (l is 37, ending in 01,
  // where k is 36, ending in 00), a lone 6-bit character, a foreign character, too much padding,
  // and two texts without data.
  for (const char* wrong : {"aGk=a", "aGl=", "a", "aG!k", "aGk===", "", "===="}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(decodeBase64(wrong));
  }
}

}  // namespace
}  // namespace nudge::registration
