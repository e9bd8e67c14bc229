#pragma once

// How each browser's JSON reader reads the files check reads, so that check
// takes what the browser takes and fails what it fails. Where they come
// from, and what was measured: docs/registration.md, "How the browsers read
// manifests and policies".

#include "registration/manifest/json.hpp"

namespace nudge::registration {

// Chromium's reader (base/json/json_reader.h) fails containers nested this
// deep (kAbsoluteMaxDepth, 200): 199 levels pass.
inline constexpr std::size_t chromiumJsonDepth = 199;

// JSON_PARSE_CHROMIUM_EXTENSIONS: comments, raw newlines in strings, \xNN.
inline constexpr JsonRules chromiumExtensions{.comments = true,
                                              .trailingCommas = false,
                                              .newlinesInStrings = true,
                                              .xEscapes = true,
                                              .byteOrderMark = true,
                                              .maximumDepth = chromiumJsonDepth};

// A manifest: JSONFileValueDeserializer's default options
// (native_messaging_host_manifest.cc).
inline constexpr JsonRules chromiumManifestJson = chromiumExtensions;

// A Linux policy file: JSON_PARSE_CHROMIUM_EXTENSIONS |
// JSON_ALLOW_TRAILING_COMMAS (config_dir_policy_loader.cc).
inline constexpr JsonRules chromiumPolicyFileJson{.comments = true,
                                                  .trailingCommas = true,
                                                  .newlinesInStrings = true,
                                                  .xEscapes = true,
                                                  .byteOrderMark = true,
                                                  .maximumDepth = chromiumJsonDepth};

// A list policy given as one registry string: JSON_ALLOW_TRAILING_COMMAS
// only (registry_dict.cc).
inline constexpr JsonRules chromiumRegistryJson{.comments = false,
                                                .trailingCommas = true,
                                                .newlinesInStrings = false,
                                                .xEscapes = false,
                                                .byteOrderMark = true,
                                                .maximumDepth = chromiumJsonDepth};

// Firefox's manifests: UTF-8 text through JSON.parse, strict JSON
// (NativeManifests.sys.mjs, IOUtils.readJSON).
inline constexpr JsonRules firefoxManifestJson{};

}  // namespace nudge::registration
