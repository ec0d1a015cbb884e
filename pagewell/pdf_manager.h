#pragma once
// The loader module "PdfManager": "loadFile"(path, password) opens a PDF
// file, unlocks it, appends it to the process-wide table and answers
// [fileNo, page count, page width, page height] for its first page, or
// rejects with the host's unspecified-error code and a message. Loads run on
// the host's queue for asynchronous functions. Destroying the module drops
// the table.

#include <memory>
#include <optional>
#include <string>

#include "modules/framework/module.h"
#include "pagewell/pdf_file.h"

namespace pagewell {

class PdfManager : public nm::Module {
 public:
  static constexpr const char* moduleName = "PdfManager";

  using nm::Module::Module;
  ~PdfManager() override;
  nm::ModuleDefinition definition() override;

  void loadFile(const std::optional<std::string>& path, const std::optional<std::string>& password,
                const nm::Promise& promise) const;
  // A file of the table; none when there is no table or no such entry. Any thread.
  static std::shared_ptr<PdfFile> getPdf(uint64_t fileNo);
};

std::shared_ptr<nm::Module> makePdfManager(std::weak_ptr<nm::HostContext> context);

}  // namespace pagewell
