// Text fields of a record of any 1016 bytes, length bytes included.
//
// Input: the record's 1016 bytes, one byte that picks a field (Name,
// Location, Handle, or a layout taken from the next 3 bytes) and a style,
// then the value to store (cut to 255 bytes).
//
// Reading a field never reads past the record and gives the characters its
// length byte says. Storing changes only the field's length byte and its
// stored characters, sets the length to at most the width, and reads back as
// the value cut to the width. A field read, styled and stored again keeps
// every byte outside the field, a length byte of at most the width, and
// changes characters only in the case of ASCII letters.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/shortstring.h"
#include "stylekit/styles.h"
#include "userbase/userbase.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr FieldLayout kFields[] = {kNameField, kLocationField, kHandleField};

bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The characters a field's length byte covers, clamped to the record's end,
// taken one at a time from the record as the layout describes it.
ShortString Expected(const std::array<std::uint8_t, kRecordSize>& bytes,
                     FieldLayout field) {
  ShortString text;
  std::size_t at = field.offset + 1;
  for (unsigned count = bytes[field.offset]; count > 0 && at < kRecordSize;
       --count, ++at) {
    text.push_back(static_cast<char>(bytes[at]));
  }
  return text;
}

// Every byte but those from the length byte to the field's last stored
// character is the same in both records.
bool SameOutside(const RecordBuffer& a, const RecordBuffer& b,
                 FieldLayout field, std::size_t stored) {
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    if (i >= field.offset && i <= field.offset + stored) continue;
    if (a.bytes[i] != b.bytes[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < kRecordSize + 1) return 0;
  // On the heap at its own size, so that a read past the record is caught.
  const auto original = std::make_unique<RecordBuffer>();
  std::memcpy(original->bytes.data(), data, kRecordSize);
  const std::uint8_t choice = data[kRecordSize];
  data += kRecordSize + 1;
  size -= kRecordSize + 1;

  FieldLayout field = kFields[choice % 3];
  if (choice % 4 == 3 && size >= 3) {
    // Any layout that fits a length byte and its characters into the record.
    const std::size_t offset = (data[0] | data[1] << 8) % kRecordSize;
    const std::size_t width =
        std::min<std::size_t>(data[2], kRecordSize - 1 - offset);
    field = {offset, width};
    data += 3;
    size -= 3;
  }
  const ShortString value =
      MakeShortString({reinterpret_cast<const char*>(data), size});

  for (const FieldLayout f : kFields) {
    Check(original->Field(f) == Expected(original->bytes, f));
  }
  Check(original->Field(field) == Expected(original->bytes, field));

  // Storing a value.
  auto record = std::make_unique<RecordBuffer>(*original);
  record->SetField(field, value);
  const std::size_t stored = std::min(value.size(), field.width);
  Check(record->bytes[field.offset] == stored);
  Check(std::memcmp(record->bytes.data() + field.offset + 1, value.data(),
                    stored) == 0);
  Check(SameOutside(*original, *record, field, stored));
  Check(record->Field(field) == value.substr(0, field.width));

  // A pass over one of the record's own fields: read, style, store.
  const FieldLayout own = kFields[choice % 3];
  const StyleFunction style = StyleByNumber(1 + (choice / 4) % 6);
  Check(style != nullptr);
  auto passed = std::make_unique<RecordBuffer>(*original);
  const ShortString before = passed->Field(own);
  passed->SetField(own, style(before));
  const std::size_t kept = std::min<std::size_t>(before.size(), own.width);
  Check(passed->bytes[own.offset] == kept);
  Check(SameOutside(*original, *passed, own, kept));
  for (std::size_t i = 1; i <= kept; ++i) {
    const std::uint8_t was = original->bytes[own.offset + i];
    const std::uint8_t now = passed->bytes[own.offset + i];
    Check(now == was || (IsLetter(was) && now == (was ^ 0x20)));
  }
  return 0;
}
