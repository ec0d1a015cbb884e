#pragma once
// Builds a FunctionDef from a typed C++ callable: the parameter types say how
// each JavaScript argument is converted, the return type how the result goes
// back. Missing trailing arguments arrive as undefined, which only optional
// parameters accept; extra arguments are ignored, as JavaScript does.

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/framework/conversion.h"
#include "modules/framework/function_def.h"
#include "modules/framework/promise.h"

namespace nm::detail {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};

template <class Ret, class... Args>
struct Signature<Ret (*)(Args...)> {
  using Return = Ret;
  using Params = std::tuple<std::remove_cvref_t<Args>...>;
};
template <class Ret, class... Args>
struct Signature<Ret (*)(Args...) noexcept> : Signature<Ret (*)(Args...)> {};
template <class C, class Ret, class... Args>
struct Signature<Ret (C::*)(Args...)> : Signature<Ret (*)(Args...)> {};
template <class C, class Ret, class... Args>
struct Signature<Ret (C::*)(Args...) const> : Signature<Ret (*)(Args...)> {};
template <class C, class Ret, class... Args>
struct Signature<Ret (C::*)(Args...) noexcept> : Signature<Ret (*)(Args...)> {};
template <class C, class Ret, class... Args>
struct Signature<Ret (C::*)(Args...) const noexcept> : Signature<Ret (*)(Args...)> {};

template <class Tuple>
struct DropLast;
template <class... Ts>
struct DropLast<std::tuple<Ts...>> {
  template <size_t... I>
  static auto pick(std::index_sequence<I...>)
      -> std::tuple<std::tuple_element_t<I, std::tuple<Ts...>>...>;
  using type = decltype(pick(std::make_index_sequence<sizeof...(Ts) - 1>()));
};

// "name argument 0", "name argument 1", … made once per function, not per call.
std::vector<std::string> argumentLabels(const std::string& function, size_t count);

template <class Params>
Params convertArguments(const Array& args, const std::vector<std::string>& labels) {
  static const Value missing;
  return [&]<size_t... I>(std::index_sequence<I...>) {
    // Braced initialisation converts left to right, so the first bad argument is the one named.
    return Params{fromValue<std::tuple_element_t<I, Params>>(I < args.size() ? args[I] : missing,
                                                             labels[I])...};
  }(std::make_index_sequence<std::tuple_size_v<Params>>());
}

template <class Params>
std::vector<ArgumentShape> argumentShapes() {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return std::vector<ArgumentShape>{shapeOf<std::tuple_element_t<I, Params>>()...};
  }(std::make_index_sequence<std::tuple_size_v<Params>>());
}

template <class F>
FunctionDef makeSyncFunction(std::string name, F f) {
  using Params = typename Signature<F>::Params;
  using Return = typename Signature<F>::Return;
  constexpr size_t arity = std::tuple_size_v<Params>;
  auto call = [f = std::move(f), labels = argumentLabels(name, arity)](const Array& args) mutable -> Value {
    Params converted = convertArguments<Params>(args, labels);
    if constexpr (std::is_void_v<Return>) {
      std::apply(f, std::move(converted));
      return Value();
    } else {
      return toValue(std::apply(f, std::move(converted)));
    }
  };
  return FunctionDef{std::move(name), Kind::Sync, arity, std::move(call), nullptr, argumentShapes<Params>()};
}

template <class F>
FunctionDef makeAsyncFunction(std::string name, F f) {
  using AllParams = typename Signature<F>::Params;
  static_assert(std::tuple_size_v<AllParams> > 0 &&
                    std::is_same_v<std::tuple_element_t<std::tuple_size_v<AllParams> - 1, AllParams>, Promise>,
                "an async function takes nm::Promise as its last parameter");
  using Params = typename DropLast<AllParams>::type;
  constexpr size_t arity = std::tuple_size_v<Params>;
  // Shared so that each call's body carries a pointer, not a copy of the callable.
  auto callable = std::make_shared<F>(std::move(f));
  auto prepare = [callable, labels = argumentLabels(name, arity)](const Array& args,
                                                                  Promise promise) -> std::function<void()> {
    return [callable, converted = convertArguments<Params>(args, labels), promise]() mutable {
      std::apply(*callable, std::tuple_cat(std::move(converted), std::make_tuple(promise)));
    };
  };
  return FunctionDef{std::move(name), Kind::Async, arity, nullptr, std::move(prepare), argumentShapes<Params>()};
}

}  // namespace nm::detail
