// The six styles and UpperKey on any text of up to 255 bytes: the length is
// kept, only ASCII letters change and only in case, every style is
// idempotent and blind to the case of the input's letters, a style applied
// after another gives the same as on the text itself, and UpperKey is
// UpcaseText.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/shortstring.h"
#include "stylekit/styles.h"

namespace {

bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Other case of an ASCII letter.
char Flipped(char c) { return static_cast<char>(c ^ 0x20); }

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The text with the case of every `step`-th letter changed, from `first`.
ShortString FlipLetters(ShortString text, std::size_t first, std::size_t step) {
  std::size_t letter = 0;
  for (char& ch : text) {
    if (!IsLetter(static_cast<unsigned char>(ch))) continue;
    if (letter >= first && (letter - first) % step == 0) ch = Flipped(ch);
    ++letter;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const ShortString text =
      MakeShortString({reinterpret_cast<const char*>(data), size});
  const ShortString variants[] = {FlipLetters(text, 0, 1),
                                  FlipLetters(text, 1, 2),
                                  FlipLetters(text, 0, 3)};

  ShortString results[kStyleCount];
  for (int s = 0; s < kStyleCount; ++s) {
    const ShortString out = kStyles[s].apply(text);
    Check(out.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      Check(out[i] == text[i] || (IsLetter(c) && out[i] == Flipped(text[i])));
    }
    Check(kStyles[s].apply(out) == out);
    for (const ShortString& variant : variants) {
      Check(kStyles[s].apply(variant) == out);
    }
    results[s] = out;
  }
  // Styling the result of another style is styling the text.
  for (int x = 0; x < kStyleCount; ++x) {
    for (int y = 0; y < kStyleCount; ++y)
      Check(kStyles[x].apply(results[y]) == results[x]);
  }
  Check(UpperKey(text) == results[3]);
  return 0;
}
