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

#include <tuple>

namespace nm {

template <class R>
struct RecordTraits;

template <class R, class M>
struct Field {
  const char* key;
  M R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member) {
  return {key, member};
}

template <class T>
concept Record = requires { RecordTraits<T>::fields; };

}  // namespace nm
