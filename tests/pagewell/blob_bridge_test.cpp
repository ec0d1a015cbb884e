// The host's blobs as the viewer reaches them: slices named by "blob:" URLs,
// made from parts by JavaScript's "createFromParts".

#include "host/blob_module.h"

#include <gtest/gtest.h>

namespace {

using arbelune::host::BlobBridgeModule;

// Turns optional bytes into an optional string, so that failures print readable text; an absent
// result stays std::nullopt.
std::optional<std::string> text(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

TEST(BlobBridge, PartsMakeBlobsAndUrlsNameTheirSlices) {
  // The module is built with an empty host context.
  auto module = std::make_shared<BlobBridgeModule>(std::weak_ptr<nm::HostContext>());
  const nm::ModuleDefinition definition = module->describe();
  auto call = [&](const char* name, nm::Array args) { nm::invokeSync(*definition.findFunction(name), args); };
  // While the module exists, its store is registered with the current Bridge as "BlobModule";
  // resetting the module at the end removes that registration.
  ASSERT_EQ(pagewell::Bridge::current()->module("BlobModule"), &module->store()) << "installed while it lives";

  // The arguments are a list of parts and the new blob's id. A single string part makes "head"
  // hold the five bytes "%PDF-".
  call("createFromParts", {nm::Array{nm::Object{{"type", "string"}, {"data", "%PDF-"}}}, "head"});
  // A blob part copies a slice of another blob: offset 1 and size 3 of "head" give "PDF". The "é"
  // part then adds its two UTF-8 bytes, so "mixed" holds five bytes.
  call("createFromParts",
       {nm::Array{nm::Object{{"type", "blob"}, {"data", nm::Object{{"blobId", "head"}, {"offset", 1}, {"size", 3}}}},
                  nm::Object{{"type", "string"}, {"data", "é"}}},
        "mixed"});
  // Query keys that are not offset or size are ignored. An offset equal to the length (5) gives
  // empty bytes, while offset 6, or offset 2 with size 4 (ending at 6), falls outside and gives
  // nothing. Negative or empty values give nothing too, and so do unknown ids and any scheme other
  // than "blob:".
  const struct {
    const char* url;
    std::optional<std::string> bytes;
  } cases[] = {
      {"blob:head", "%PDF-"},
      {"blob:head?offset=1&size=3", "PDF"},
      {"blob:head?size=5&offset=0&other=x", "%PDF-"},
      {"blob:head?offset=5", ""},
      {"blob:head?offset=6", std::nullopt},
      {"blob:head?offset=2&size=4", std::nullopt},
      {"blob:head?offset=-1", std::nullopt},
      {"blob:head?size=", std::nullopt},
      {"blob:mixed", "PDF\xc3\xa9"},
      {"blob:nothing", std::nullopt},
      {"file:head", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text(module->store().resolve(c.url)), c.bytes) << c.url;

  // A blob part whose data lacks offset and size is rejected, as is the unsupported part type
  // "file".
  EXPECT_THROW(call("createFromParts", {nm::Array{nm::Object{{"type", "blob"}, {"data", nm::Object{{"blobId", "x"}}}}},
                                        "bad"}),
               nm::ArgumentError);
  EXPECT_THROW(call("createFromParts", {nm::Array{nm::Object{{"type", "file"}, {"data", "/etc/passwd"}}}, "bad"}),
               nm::ArgumentError);
  call("release", {"head"});
  // After release, the id no longer resolves.
  EXPECT_FALSE(module->store().resolve("blob:head"));
  module.reset();
  EXPECT_FALSE(pagewell::Bridge::current());
}

}  // namespace
