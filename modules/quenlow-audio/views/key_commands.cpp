/*
 * Turns a list of key names into key commands and matches typed input against them. Each name
 * becomes an input through inputFor: four fixed names, or a single grapheme taken as itself. Both
 * list entries and typed characters pass through zvCharacterInput's NFC normalisation, so
 * KeyInput's plain equality can match them. zvKeyEventBody turns a fired command's property list
 * back into an event body.
 */
#include "modules/quenlow-audio/views/key_commands.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// The fixed names are tested before the grapheme test. Any other name of two or more graphemes,
// e.g. "tab", gives no command.
std::optional<KeyInput> inputFor(const std::string& name) {
  if (name == "space") return zvCharacterInput(" ");
  if (name == "enter") return zvCharacterInput("\r");
  if (name == "backspace") return zvCharacterInput("\b");
  if (name == "escape") return zvEscapeInput();
  if (zvIsSingleGrapheme(name)) return zvCharacterInput(name);
  return std::nullopt;
}

}  // namespace

bool zvIsSingleGrapheme(std::string_view utf8) {
  if (utf8.empty()) return false;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return false;
  graphemes->setText(text);
  graphemes->first();
  // The first boundary after the start lies at the end of the text only for one grapheme. For
  // example, "e" + U+0301 has length 2 and its boundary at 2 gives true, while "ab" has its
  // boundary at 1 of 2 and gives false.
  return graphemes->next() == text.length();
}

KeyInput zvCharacterInput(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // If the normaliser is unavailable or fails, the text is kept as given.
  if (U_SUCCESS(status)) {
    icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = normal;
  }
  std::string out;
  text.toUTF8String(out);
  return {KeyInput::Kind::Character, out};
}

std::vector<KeyCommand> zvKeyCommands(const std::vector<std::string>& keys) {
  std::vector<KeyCommand> commands;
  for (const std::string& name : keys) {
    // The property list keeps the name as written in the list, e.g. "space", not the character it
    // types.
    if (auto input = inputFor(name)) commands.push_back({*input, nm::Object{{"k", name}}});
  }
  return commands;
}

const KeyCommand* zvMatchKeyCommand(const std::vector<KeyCommand>& commands, const KeyInput& typed) {
  for (const KeyCommand& command : commands) {
    // The first equal command wins, in list order.
    if (command.input == typed) return &command;
  }
  return nullptr;
}

std::optional<nm::Object> zvKeyEventBody(const nm::Value& propertyList) {
  const nm::Object* dictionary = propertyList.getIf<nm::Object>();
  if (!dictionary) return std::nullopt;
  for (const auto& [key, value] : *dictionary) {
    // A single non-text value rejects the whole list, e.g. {"k": "r", "x": 1} gives nothing.
    if (!value.isString()) return std::nullopt;
  }
  const nm::Value* k = nm::find(*dictionary, "k");
  if (!k) return std::nullopt;
  return nm::Object{{"key", *k}};
}
