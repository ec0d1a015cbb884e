#pragma once
// Argument records: a native struct filled key by key from a JavaScript
// object. A module declares the keys once:
//
//   struct MetronomeConfigRecord { double bpm = 120; int64_t beats = 4; };
//   template <> struct nm::RecordTraits<MetronomeConfigRecord> {
//     static constexpr auto fields = std::make_tuple(
//         nm::field("bpm", &MetronomeConfigRecord::bpm),
//         nm::field("beats", &MetronomeConfigRecord::beats));
//   };
//
// A key that is absent or undefined keeps the struct's own default member
// initialiser; a non-finite number keeps it too. A record converted back to a
// Value lists the keys in this order.
//
// A list key may say how many elements it keeps, where no more can have a
// use: nm::field("accents", &R::accents, 64) keeps the first 64, and the
// rest are dropped unread, so a list of millions costs no more than 64.

#include <cstddef>
#include <tuple>

namespace nm {

template <class R>
struct RecordTraits;

template <class R, class M>
struct Field {
  const char* key;
  M R::*member;
  size_t maxElements = 0;  // for a list: how many it keeps; 0 keeps all
};

template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member, size_t maxElements = 0) {
  return {key, member, maxElements};
}

template <class T>
concept Record = requires { RecordTraits<T>::fields; };

}  // namespace nm
