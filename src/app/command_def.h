// How a command of the IPC table is declared: once, with its name, its
// parameters in decoding order, and its body.
//
//   sync("get_app_meta_cmd", get_app_meta_cmd, db_state, text("key"))
//   async("cloud_login", cloud_login, db_state, caller_label, text("email"), text("password")).main_only()
//
// Parameters:
//   app            the AppContext (windows, events, runtime, states)
//   db_state       the database path (const std::filesystem::path&), key "dbState"
//   watcher_state  WatcherState&, key "watcherState"; scene_state: the same, key "state"
//   peek_state     PeekState&, key "peekState"
//   attachment     PetAttachmentHandle&, key "attachment"
//   caller_label   the calling window's label (std::string_view); no wire key
//   text("k"), opt_text("k"), i32, opt_i32, i64, opt_i64, number (f64),
//   f32, boolean, arg<T>("k")   read from the argument object under key k
//
// The body gets the decoded values in the same order and returns a value, or a
// std::expected whose error is the text (or, for the pet-window commands, a
// JSON object).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/dispatcher.h"
#include "base/json_record.h"

namespace mirelo::cmd {

struct AppParam {};
struct DbParam {};
struct WatcherParam {
  std::string_view key;
};
struct PeekParam {};
struct AttachmentParam {};
struct LabelParam {};
template <class T>
struct Arg {
  std::string_view key;
};

inline constexpr AppParam app{};
inline constexpr DbParam db_state{};
inline constexpr WatcherParam watcher_state{"watcherState"};
inline constexpr WatcherParam scene_state{"state"};
inline constexpr PeekParam peek_state{};
inline constexpr AttachmentParam attachment{};
inline constexpr LabelParam caller_label{};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}
constexpr Arg<std::string> text(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::string>> opt_text(std::string_view key) { return {key}; }
constexpr Arg<std::int32_t> i32(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::int32_t>> opt_i32(std::string_view key) { return {key}; }
constexpr Arg<std::int64_t> i64(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::int64_t>> opt_i64(std::string_view key) { return {key}; }
constexpr Arg<double> number(std::string_view key) { return {key}; }
constexpr Arg<float> f32(std::string_view key) { return {key}; }
constexpr Arg<bool> boolean(std::string_view key) { return {key}; }

// The error texts of the dispatcher itself.
std::string state_not_managed(std::string_view key, std::string_view command);
std::string bytes_payload(std::string_view key, std::string_view command);

namespace detail {

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

// The type word the command table uses for an argument type.
template <class T>
std::string type_word() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "text";
  } else if constexpr (json_detail::is_optional<T>) {
    return type_word<typename T::value_type>() + "/null";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "int32";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, double>) {
    return "number";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (is_vector<T>) {
    return "list of " + type_word<typename T::value_type>();
  } else if constexpr (is_pair<T>) {
    return fmt::format("[{}, {}]", type_word<typename T::first_type>(), type_word<typename T::second_type>());
  } else if constexpr (json_detail::Record<T>) {
    return std::string(T::json.name);
  } else {
    return std::string(JsonCodec<T>::kTypeName);
  }
}

// One parameter kind: how it is loaded (decoded or looked up) into its stored
// form, and how the stored form is handed to the body.
template <class P>
struct Param;

template <>
struct Param<AppParam> {
  using Stored = AppContext*;
  static std::optional<std::string> load(AppParam, const CommandCall& c, Stored& out) {
    out = &c.ctx;
    return std::nullopt;
  }
  static AppContext& pass(Stored& s) { return *s; }
  static ParamInfo info(AppParam) { return {"app", "", true}; }
};

template <>
struct Param<DbParam> {
  using Stored = std::shared_ptr<const DbState>;
  static std::optional<std::string> load(DbParam, const CommandCall& c, Stored& out) {
    out = c.ctx.states.db();
    if (out == nullptr) return state_not_managed("dbState", c.command);
    return std::nullopt;
  }
  static const std::filesystem::path& pass(Stored& s) { return s->path; }
  static ParamInfo info(DbParam) { return {"dbState", "", true}; }
};

template <>
struct Param<WatcherParam> {
  using Stored = std::shared_ptr<WatcherState>;
  static std::optional<std::string> load(WatcherParam p, const CommandCall& c, Stored& out) {
    out = c.ctx.states.watcher();
    if (out == nullptr) return state_not_managed(p.key, c.command);
    return std::nullopt;
  }
  static WatcherState& pass(Stored& s) { return *s; }
  static ParamInfo info(WatcherParam p) { return {p.key, "", true}; }
};

template <>
struct Param<PeekParam> {
  using Stored = std::shared_ptr<PeekState>;
  static std::optional<std::string> load(PeekParam, const CommandCall& c, Stored& out) {
    out = c.ctx.states.peek();
    if (out == nullptr) return state_not_managed("peekState", c.command);
    return std::nullopt;
  }
  static PeekState& pass(Stored& s) { return *s; }
  static ParamInfo info(PeekParam) { return {"peekState", "", true}; }
};

template <>
struct Param<AttachmentParam> {
  using Stored = std::shared_ptr<PetAttachmentHandle>;
  static std::optional<std::string> load(AttachmentParam, const CommandCall& c, Stored& out) {
    out = c.ctx.states.attachment();
    if (out == nullptr) return state_not_managed("attachment", c.command);
    return std::nullopt;
  }
  static PetAttachmentHandle& pass(Stored& s) { return *s; }
  static ParamInfo info(AttachmentParam) { return {"attachment", "", true}; }
};

template <>
struct Param<LabelParam> {
  using Stored = std::string_view;
  static std::optional<std::string> load(LabelParam, const CommandCall& c, Stored& out) {
    out = c.window_label;
    return std::nullopt;
  }
  static std::string_view pass(Stored& s) { return s; }
  static ParamInfo info(LabelParam) { return {"", "", true}; }
};

template <class T>
struct Param<Arg<T>> {
  using Stored = T;
  static std::optional<std::string> load(Arg<T> p, const CommandCall& c, Stored& out) {
    const Json* args = std::get_if<Json>(&c.body);
    if (args == nullptr) return bytes_payload(p.key, c.command);
    auto value = decode_arg<T>(*args, p.key, c.command);
    if (!value) return std::move(value.error());
    out = std::move(*value);
    return std::nullopt;
  }
  static T&& pass(Stored& s) { return std::move(s); }
  static ParamInfo info(Arg<T> p) { return {p.key, type_word<T>(), false}; }
};

// The refusal of a gated command for this caller, if any.
std::optional<std::string> gate_refusal(std::uint8_t gates, const CommandCall& call);

template <class E>
Json error_value(E&& e) {
  if constexpr (std::is_same_v<std::remove_cvref_t<E>, Json>) {
    return std::forward<E>(e);
  } else {
    return Json(std::string(std::forward<E>(e)));
  }
}

template <class T>
Json value_json(T&& v) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Json>) {
    return std::forward<T>(v);
  } else {
    return to_json(v);
  }
}

template <class R>
InvokeReply to_reply(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (is_expected<V>) {
    if (!result) return std::unexpected(error_value(std::move(result).error()));
    if constexpr (std::is_void_v<typename V::value_type>) {
      return Json(nullptr);
    } else {
      return value_json(std::move(*result));
    }
  } else {
    return value_json(std::forward<R>(result));
  }
}

template <class Body, class... P, std::size_t... I>
InvokeReply run_with(const Body& body, const std::tuple<P...>& params, const CommandCall& call,
                     std::uint8_t gates, std::index_sequence<I...>) {
  std::tuple<typename Param<P>::Stored...> stored{};
  std::optional<std::string> fault;
  // In declared order; the first fault stops the rest.
  (void)((fault = Param<P>::load(std::get<I>(params), call, std::get<I>(stored)), !fault) && ...);
  if (fault) return std::unexpected(Json(std::move(*fault)));
  if (auto refusal = gate_refusal(gates, call)) return std::unexpected(Json(std::move(*refusal)));
  using R = std::invoke_result_t<const Body&, decltype(Param<P>::pass(std::get<I>(stored)))...>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(body, Param<P>::pass(std::get<I>(stored))...);
    return Json(nullptr);
  } else {
    return to_reply(std::invoke(body, Param<P>::pass(std::get<I>(stored))...));
  }
}

}  // namespace detail

// A declared command; main_only() / developer_only() add the refusals.
struct Declared {
  CommandSpec spec;
  Declared main_only() && {
    spec.gates |= kMainWindowOnly;
    return std::move(*this);
  }
  Declared developer_only() && {
    spec.gates |= kDeveloperOnly;
    return std::move(*this);
  }
};

template <class Body, class... P>
Declared declare(std::string_view name, RunMode mode, Body body, P... params) {
  CommandSpec spec;
  spec.name = name;
  spec.mode = mode;
  spec.params = {detail::Param<P>::info(params)...};
  spec.run = [body = std::move(body), params = std::tuple<P...>(params...)](const CommandCall& call,
                                                                            std::uint8_t gates) {
    return detail::run_with(body, params, call, gates, std::index_sequence_for<P...>{});
  };
  return {std::move(spec)};
}

template <class Body, class... P>
Declared sync(std::string_view name, Body body, P... params) {
  return declare(name, RunMode::kSync, std::move(body), params...);
}

template <class Body, class... P>
Declared async(std::string_view name, Body body, P... params) {
  return declare(name, RunMode::kAsync, std::move(body), params...);
}

// Each domain file adds its commands to the list.
using CommandList = std::vector<CommandSpec>;
void add(CommandList& list, std::initializer_list<Declared> commands);

void add_shell_and_storage_commands(CommandList& list);
void add_persona_and_chat_commands(CommandList& list);
void add_life_and_social_commands(CommandList& list);
void add_map_pet_and_update_commands(CommandList& list);

}  // namespace mirelo::cmd
