#pragma once
// The stand-in for a cloud record: a type, an identifier, named fields and
// the server's bookkeeping of the version it last saved (the system fields).
// Saves merge on the server, so the record remembers which keys were set
// since it was made or restored; only those travel.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace cloud {

inline constexpr const char* kDefaultOwner = "__defaultOwner__";

struct RecordID {
  std::string recordName;
  std::string zoneName;
  std::string ownerName = kDefaultOwner;
  friend bool operator==(const RecordID&, const RecordID&) = default;
};

// A file travelling with a record. Outgoing: fileURL names the local file.
// Stored: assetId names the server's copy. Incoming: both, fileURL being the
// downloaded copy, which is absent when the download failed.
struct Asset {
  std::filesystem::path fileURL;
  std::string assetId;
  friend bool operator==(const Asset&, const Asset&) = default;
};

using Field = std::variant<std::string, int64_t, double, Asset>;

class Record {
 public:
  Record(std::string recordType, RecordID id);

  const std::string& recordType() const { return type_; }
  const RecordID& recordID() const { return id_; }

  void set(const std::string& key, Field value);
  const Field* get(std::string_view key) const;
  const std::map<std::string, Field, std::less<>>& fields() const { return fields_; }
  const std::set<std::string>& changedKeys() const { return changed_; }

  // Server side: empty until the record has been saved once.
  const std::string& changeTag() const { return tag_; }
  int64_t incarnation() const { return incarnation_; }
  void setServerState(std::string tag, int64_t incarnation);
  void clearChangedKeys() { changed_.clear(); }

  // The system fields alone (no field values), in our own versioned form.
  std::string encodeSystemFields() const;
  // Strict: unknown version, missing or mistyped keys give nothing.
  static std::optional<Record> fromSystemFields(std::string_view encoded);

 private:
  std::string type_;
  RecordID id_;
  std::map<std::string, Field, std::less<>> fields_;
  std::set<std::string> changed_;
  std::string tag_;
  int64_t incarnation_ = 0;
};

}  // namespace cloud
